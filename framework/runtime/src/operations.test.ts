import { decode as msgpackDecode, encode as msgpackEncode } from "@msgpack/msgpack";
import { afterEach, describe, expect, it, vi } from "vitest";

type Reply = { status: number; headers?: Record<string, string>; body?: BodyInit | null };

// A fake fetch answering each request with the next reply, recording URL and body.
function replies(...queue: Reply[]) {
  const sent: Array<{ url: string; body: unknown }> = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    const raw = init.body ? new Uint8Array(init.body as Uint8Array) : undefined;
    sent.push({ url, body: raw && raw.length ? msgpackDecode(raw) : undefined });
    const next = queue.shift() ?? { status: 500 };
    return new Response(next.body ?? null, { status: next.status, headers: next.headers });
  });
  return sent;
}

const okHeaders = { "x-tavro-status": "ok", "content-type": "application/msgpack" };

afterEach(() => {
  vi.unstubAllGlobals();
  (globalThis as { __TAVRO__?: object }).__TAVRO__ = undefined;
});

// The dialogs answer granted files, as the back end writes them.
const folder = { id: "g1", path: "/home/u/site", name: "site", kind: "folder" };
const chosen = (path: string, id = "g2") => ({ id, path, name: path.split("/").pop(), kind: "open" });

describe("the file dialogs", () => {
  it.each([
    { name: "one file", multiple: false, reply: [chosen("/a.log")], answer: "/a.log" },
    { name: "cancelled", multiple: false, reply: [], answer: null },
    { name: "several files", multiple: true, reply: [chosen("/a.log"), chosen("/b.log", "g3")], answer: ["/a.log", "/b.log"] },
    { name: "several, cancelled", multiple: true, reply: [], answer: [] },
  ])("open answers the chosen paths: $name", async ({ multiple, reply, answer }) => {
    const { openDialog } = await import("./operations");
    replies({ status: 200, headers: okHeaders, body: msgpackEncode(reply) });
    expect(await openDialog({ multiple })).toEqual(answer);
  });

  it("save answers the chosen path, or null when cancelled", async () => {
    const { saveDialog } = await import("./operations");
    replies(
      { status: 200, headers: okHeaders, body: msgpackEncode({ ...chosen("/r.json"), kind: "save" }) },
      { status: 200, headers: okHeaders, body: msgpackEncode(null) },
    );
    expect(await saveDialog({ default_name: "r.json" })).toBe("/r.json");
    expect(await saveDialog()).toBeNull();
  });

  it("saves a file through the grant of the save dialog", async () => {
    const { saveFile } = await import("./operations");
    const sent = replies(
      { status: 200, headers: okHeaders, body: msgpackEncode({ ...chosen("/home/u/r.json", "g9"), kind: "save" }) },
      { status: 200, headers: okHeaders, body: msgpackEncode("/home/u/r.json") },
    );
    expect(await saveFile({ title: "Export", default_name: "r.json" }, "{}")).toBe("/home/u/r.json");
    expect(sent[1]).toEqual({ url: "tavro://localhost/__sys/file.write", body: { id: "g9", bytes: new TextEncoder().encode("{}") } });
  });

  it("writes nothing when the save dialog is cancelled", async () => {
    const { saveFile } = await import("./operations");
    const sent = replies({ status: 200, headers: okHeaders, body: msgpackEncode(null) });
    expect(await saveFile({}, "{}")).toBeNull();
    expect(sent).toHaveLength(1);
  });
});

describe("system and window operations", () => {
  it("send their body as MessagePack and read the result", async () => {
    const { openDialog, notify } = await import("./operations");
    const sent = replies(
      { status: 200, headers: okHeaders, body: msgpackEncode([folder]) },
      { status: 200, headers: okHeaders, body: msgpackEncode(null) },
    );
    expect(await openDialog({ directory: true })).toBe("/home/u/site");
    await notify("Crawl finished");
    expect(sent).toEqual([
      {
        url: "tavro://localhost/__sys/dialog.open",
        body: { title: null, directory: true, multiple: false, filters: [], start_dir: null },
      },
      { url: "tavro://localhost/__sys/notify", body: { title: "Crawl finished", body: null } },
    ]);
  });

  it("fail with an ordinary error naming the operation", async () => {
    const { system, windowOp } = await import("./operations");
    replies(
      { status: 500, headers: { "x-tavro-status": "error" }, body: "no clipboard" },
      { status: 500, headers: { "x-tavro-status": "error" }, body: "no window" },
    );
    await expect(system("clipboard.read")).rejects.toThrow(
      'tavro system "clipboard.read" failed: no clipboard',
    );
    await expect(windowOp("print")).rejects.toThrow('tavro window "print" failed: no window');
  });
});

describe("the word bundle", () => {
  it("is fetched only inside the application, and a failed fetch is tried again later", async () => {
    vi.resetModules();
    const i18n = await import("./i18n");
    const sent = replies(
      { status: 500, headers: { "x-tavro-status": "error" }, body: "no translator" },
      {
        status: 200,
        headers: okHeaders,
        body: msgpackEncode({ locale: "de", messages: { "tavro.about.close": "Schließen" } }),
      },
    );
    expect(await i18n.loadWords()).toBeUndefined();
    expect(sent).toHaveLength(0); // a plain browser asks nothing

    (globalThis as { __TAVRO__?: object }).__TAVRO__ = { token: "t" };
    vi.useFakeTimers({ toFake: ["Date"], now: 0 });
    try {
      expect(await i18n.loadWords()).toBeUndefined();
      expect(i18n.word("about", "close")).toBe("Close"); // built-in English meanwhile
      vi.setSystemTime(1000);
      await i18n.loadWords();
      expect(sent).toHaveLength(1); // not again right after the failure
      vi.setSystemTime(20_000);
      await i18n.loadWords();
    } finally {
      vi.useRealTimers();
    }
    expect(sent.map((s) => s.url)).toEqual(["tavro://localhost/__i18n", "tavro://localhost/__i18n"]);
    expect(i18n.word("about", "close")).toBe("Schließen");
  });
});
