import { describe, expect, it } from "vitest";
import { deferred, fakeChannel, writeRequest } from "../../testing/fakes";
import type { WriteClosed, WriteRequest } from "../../lib/api";
import { GeneratedSave, NEED_PATH } from "./save.svelte";

const request = writeRequest({ id: 4, path: "public/llms.txt", preview: "# Greenleaf\n" });

function setup(opts: { projectId?: number; respond?: () => Promise<unknown> } = {}) {
  const requests = fakeChannel<WriteRequest>({ ...request, id: 1 });
  const closed = fakeChannel<WriteClosed>({ id: 4 });
  const calls: { projectId: number; relPath: string; content: string }[] = [];
  const answers: { id: number; approved: boolean }[] = [];
  let result = deferred<string>();
  const saver = new GeneratedSave(() => opts.projectId ?? 0, {
    confirmRequests: () => requests,
    closedRequests: () => closed,
    saveGenerated(projectId, relPath, content) {
      calls.push({ projectId, relPath, content });
      return result.promise;
    },
    respondWrite(id, approved) {
      answers.push({ id, approved });
      return opts.respond ? opts.respond() : Promise.resolve(null);
    },
  });
  return {
    saver,
    requests,
    closed,
    calls,
    answers,
    finish: (text: string) => result.resolve(text),
    fail: (err: unknown) => result.reject(err),
    again: () => (result = deferred<string>()),
  };
}

describe("saving a generated file into the project", () => {
  it.each([
    ["an empty path", ""],
    ["a path of spaces", "   "],
  ])("asks for a path and saves nothing for %s", async (_, path) => {
    const { saver, calls, requests } = setup();
    saver.path = path;
    await saver.save("# Greenleaf\n");
    expect(saver.error).toBe(NEED_PATH);
    expect(calls).toEqual([]);
    expect(requests.listeners).toBe(0);
  });

  it("saves the content under the trimmed path and shows the back end's text", async () => {
    const { saver, calls, finish, requests } = setup({ projectId: 3 });
    saver.path = "  public/llms.txt ";
    const saving = saver.save("# Greenleaf\n");
    expect(saver.saving).toBe(true);
    expect(calls).toEqual([{ projectId: 3, relPath: "public/llms.txt", content: "# Greenleaf\n" }]);
    finish("Wrote 12 bytes to public/llms.txt");
    await saving;
    expect(saver.saving).toBe(false);
    expect(saver.saved).toBe("Wrote 12 bytes to public/llms.txt");
    expect(saver.error).toBe("");
    expect(requests.listeners).toBe(0);
  });

  it("shows only the request that arrives during the save, and the answer closes it at once", async () => {
    const { saver, requests, answers, finish } = setup({ respond: () => Promise.reject(new Error("gone")) });
    saver.path = "public/llms.txt";
    const saving = saver.save("# Greenleaf\n");
    // The channel's last payload, from an earlier write, is not this save's.
    expect(saver.request).toBeNull();
    requests.emit(request);
    expect(saver.request).toEqual(request);
    saver.decide(true);
    expect(saver.request).toBeNull();
    expect(answers).toEqual([{ id: 4, approved: true }]);
    // Deciding again without a request answers nothing.
    saver.decide(false);
    expect(answers).toHaveLength(1);
    finish("Wrote 12 bytes to public/llms.txt");
    await saving;
  });

  it("shows the refusal as the error and forgets a request left open", async () => {
    const { saver, requests, fail, again, finish } = setup();
    saver.path = "../outside.txt";
    const saving = saver.save("x");
    requests.emit(request);
    fail("WRITE DECLINED by the user for public/llms.txt.");
    await saving;
    expect(saver.error).toBe("WRITE DECLINED by the user for public/llms.txt.");
    expect(saver.saved).toBe("");
    expect(saver.request).toBeNull();
    expect(requests.listeners).toBe(0);

    // A later save clears the earlier error.
    again();
    saver.path = "public/llms.txt";
    const next = saver.save("x");
    expect(saver.error).toBe("");
    finish("Wrote 1 bytes to public/llms.txt");
    await next;
    expect(saver.saved).toBe("Wrote 1 bytes to public/llms.txt");
  });

  it("drops the request once the back end no longer waits for it", async () => {
    const { saver, requests, closed, answers, finish } = setup();
    saver.path = "public/llms.txt";
    const saving = saver.save("# Greenleaf\n");
    requests.emit(request);
    closed.emit({ id: 3 });
    expect(saver.request).toEqual(request);
    closed.emit({ id: 4 });
    expect(saver.request).toBeNull();
    expect(answers).toEqual([]);
    finish("Wrote 12 bytes to public/llms.txt");
    await saving;
    expect(closed.listeners).toBe(0);
  });

  it("starts no second save while one runs", async () => {
    const { saver, calls, finish } = setup();
    saver.path = "public/llms.txt";
    const first = saver.save("a");
    await saver.save("b");
    expect(calls).toHaveLength(1);
    finish("Wrote 1 bytes to public/llms.txt");
    await first;
  });
});
