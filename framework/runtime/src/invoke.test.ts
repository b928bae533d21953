import { decode as msgpackDecode, encode as msgpackEncode } from "@msgpack/msgpack";
import { afterEach, describe, expect, it, vi } from "vitest";
import { clientId } from "./client";
import { CommandError, ForbiddenError, ValidationError } from "./errors";
import { invoke } from "./invoke";

type Sent = { url: string; method: string; headers: Headers; body: Uint8Array };

// A fake fetch that records each request and answers with the given reply.
function answer(status: number, headers: Record<string, string>, body: BodyInit | null) {
  const sent: Sent[] = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    sent.push({
      url,
      method: init.method ?? "GET",
      headers: new Headers(init.headers),
      body: new Uint8Array(init.body as Uint8Array),
    });
    return new Response(body, { status, headers });
  });
  return sent;
}

const ok = (value: unknown) =>
  answer(200, { "content-type": "application/msgpack", "x-tavro-status": "ok" }, msgpackEncode(value));
const error = (status: number, kind: string | undefined, text: string) =>
  answer(
    status,
    {
      "content-type": "text/plain; charset=utf-8",
      "x-tavro-status": "error",
      ...(kind ? { "x-tavro-error-kind": kind } : {}),
    },
    text,
  );

function inject(value: object | undefined) {
  (globalThis as { __TAVRO__?: object }).__TAVRO__ = value;
}

afterEach(() => {
  vi.unstubAllGlobals();
  inject(undefined);
});

describe("invoke", () => {
  it("posts the arguments as one MessagePack array with the page's headers", async () => {
    inject({ origin: "tavro://localhost", token: "t0k" });
    const sent = ok({ id: 7 });
    const result = await invoke<{ id: number }>("create_project", "Shop", "https://a.test/", "");
    expect(result).toEqual({ id: 7 });
    expect(sent).toHaveLength(1);
    const [request] = sent;
    expect(request!.url).toBe("tavro://localhost/__cmd/create_project");
    expect(request!.method).toBe("POST");
    expect(request!.headers.get("content-type")).toBe("application/msgpack");
    expect(request!.headers.get("x-tavro-token")).toBe("t0k");
    expect(request!.headers.get("x-tavro-client-id")).toBe(clientId);
    expect(msgpackDecode(request!.body)).toEqual(["Shop", "https://a.test/", ""]);
  });

  it("sends no arguments as an empty array", async () => {
    inject({ token: "t" });
    const sent = ok([]);
    await invoke("list_projects");
    expect(Array.from(sent[0]!.body)).toEqual([0x90]);
  });

  it("goes to the default origin without a token outside the application", async () => {
    const sent = ok(null);
    await invoke("get_settings");
    expect(sent[0]!.url).toBe("tavro://localhost/__cmd/get_settings");
    expect(sent[0]!.headers.has("x-tavro-token")).toBe(false);
    expect(sent[0]!.headers.get("x-tavro-client-id")).toBe(clientId);
  });
});

describe("failed commands", () => {
  const cases: Array<{
    name: string;
    status: number;
    kind?: string;
    text: string;
    type: typeof CommandError | typeof ValidationError;
    kindSeen: string;
    message: string;
  }> = [
    {
      name: "a command error",
      status: 500,
      kind: "command",
      text: "the URL has no host",
      type: CommandError,
      kindSeen: "command",
      message: 'tavro command "analyze_page" failed: the URL has no host',
    },
    {
      name: "an error without a kind",
      status: 500,
      text: "store unavailable",
      type: CommandError,
      kindSeen: "command",
      message: 'tavro command "analyze_page" failed: store unavailable',
    },
    {
      name: "a validation error with one field",
      status: 422,
      kind: "validation",
      text: '{"name":"the name is required"}',
      type: ValidationError,
      kindSeen: "validation",
      message: 'tavro command "analyze_page" failed: name',
    },
    {
      name: "a validation error with several fields",
      status: 422,
      kind: "validation",
      text: '{"name":"required","site_url":"not a URL"}',
      type: ValidationError,
      kindSeen: "validation",
      message: 'tavro command "analyze_page" failed: name, site_url',
    },
    {
      name: "a validation error that is not JSON",
      status: 422,
      kind: "validation",
      text: "bad input",
      type: CommandError,
      kindSeen: "validation",
      message: 'tavro command "analyze_page" failed: bad input',
    },
    {
      name: "a panic",
      status: 500,
      kind: "panic",
      text: "the command stopped unexpectedly",
      type: CommandError,
      kindSeen: "panic",
      message: 'tavro command "analyze_page" failed: the command stopped unexpectedly',
    },
  ];
  it.each(cases)("$name", async (c) => {
    error(c.status, c.kind, c.text);
    const thrown = await invoke("analyze_page", "x").catch((e: unknown) => e);
    expect(thrown).toBeInstanceOf(c.type);
    const e = thrown as CommandError;
    if (c.type === CommandError) expect(e).not.toBeInstanceOf(ValidationError);
    expect(e.message).toBe(c.message);
    expect(e.kind).toBe(c.kindSeen);
    expect(e.command).toBe("analyze_page");
    expect(e.detail).toBe(c.text);
  });

  it("keeps each field's message of a validation error", async () => {
    error(422, "validation", '{"name":"required"}');
    const e = (await invoke("create_project").catch((x: unknown) => x)) as ValidationError;
    expect(e.name).toBe("ValidationError");
    expect(e.errors).toEqual({ name: "required" });
  });

  it("reads x-tavro-status even on a 200", async () => {
    error(200, "command", "refused");
    await expect(invoke("x")).rejects.toBeInstanceOf(CommandError);
  });

  it("does not take an unreadable success body for a result", async () => {
    answer(200, { "x-tavro-status": "ok" }, new Uint8Array([0xc1]));
    const e = (await invoke("x").catch((x: unknown) => x)) as CommandError;
    expect(e.kind).toBe("decode");
  });
});

describe("forbidden replies", () => {
  it("name the token when the shell refused the token", async () => {
    error(403, "forbidden", "missing or invalid x-tavro-token\n");
    const e = (await invoke("list_projects").catch((x: unknown) => x)) as ForbiddenError;
    expect(e).toBeInstanceOf(ForbiddenError);
    expect(e.detail).toBe("missing or invalid x-tavro-token");
    expect(e.message).toBe(
      "tavro IPC rejected (403) for tavro://localhost/__cmd/list_projects: missing or invalid " +
        "x-tavro-token. The IPC token is injected only into pages the app itself loaded. Only " +
        "pages loaded by the app can call native APIs.",
    );
  });

  it("point at the grants otherwise, and fill in an empty detail", async () => {
    error(403, "forbidden", "the frontend may not use clipboard");
    const e = (await invoke("x").catch((x: unknown) => x)) as ForbiddenError;
    expect(e.message.endsWith("see App::allow_frontend / App::allow_ability.")).toBe(true);
    error(403, "forbidden", "   ");
    const empty = (await invoke("x").catch((x: unknown) => x)) as ForbiddenError;
    expect(empty.detail).toBe("missing or invalid IPC token");
  });

  it("are command errors when the kind is another", async () => {
    error(403, "denied", "read-only window");
    const e = (await invoke("x").catch((x: unknown) => x)) as CommandError;
    expect(e).toBeInstanceOf(CommandError);
    expect(e.kind).toBe("denied");
  });
});
