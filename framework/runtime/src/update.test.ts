import { encode } from "@msgpack/msgpack";
import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => vi.unstubAllGlobals());

// The updater's route answering with `reply`, as the shell encodes its update status.
function answers(reply: Record<string, unknown>) {
  vi.stubGlobal(
    "fetch",
    async () =>
      new Response(encode(reply), { status: 200, headers: { "x-tavro-status": "ok", "content-type": "application/msgpack" } }),
  );
}

describe("the update check", () => {
  it("answers that nothing newer is published", async () => {
    const { checkForUpdates } = await import("./update");
    answers({ available: false, ready: false });
    expect(await checkForUpdates()).toBe("current");
  });

  it("rejects with the updater's reason when it could not tell, instead of calling it up to date", async () => {
    const { checkForUpdates } = await import("./update");
    answers({ available: false, error: "HTTP status 500", ready: false });
    await expect(checkForUpdates()).rejects.toThrow("update check failed: HTTP status 500");
  });
});
