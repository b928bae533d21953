import { describe, expect, it } from "vitest";
import { deferred, fakeChannel, writeRequest } from "../../testing/fakes";
import type { FixMessage, FixTurn, WriteClosed, WriteRequest } from "../../lib/api";
import { FixAgent } from "./agent.svelte";

const request = writeRequest({ id: 7, path: "index.html", preview: "<title>New</title>" });

function setup(opts: { projectId?: number; respond?: () => Promise<unknown> } = {}) {
  const lines = fakeChannel<FixMessage>({ kind: "status", text: "from an earlier run" });
  const requests = fakeChannel<WriteRequest>({ ...request, id: 1 });
  const closed = fakeChannel<WriteClosed>({ id: 7 });
  const calls: { projectId: number; prompt: string; history: FixTurn[] }[] = [];
  const answers: { id: number; approved: boolean }[] = [];
  let reply = deferred<string>();
  const agent = new FixAgent(() => opts.projectId ?? 0, {
    fixLines: () => lines,
    confirmRequests: () => requests,
    closedRequests: () => closed,
    runFix(projectId, prompt, history) {
      calls.push({ projectId, prompt, history });
      return reply.promise;
    },
    respondWrite(id, approved) {
      answers.push({ id, approved });
      return opts.respond ? opts.respond() : Promise.resolve(null);
    },
  });
  return {
    agent,
    lines,
    requests,
    closed,
    calls,
    answers,
    answer: (text: string) => reply.resolve(text),
    fail: (err: unknown) => reply.reject(err),
    next: () => (reply = deferred<string>()),
  };
}

describe("the fix agent's run", () => {
  it("shows the run's own progress and ends with the conversation", async () => {
    const t = setup({ projectId: 3 });
    const run = t.agent.start("1. Fix the title");
    expect(t.agent.running).toBe(true);
    expect(t.agent.lines).toEqual([]); // the earlier run's last line is not this run's
    t.lines.emit({ kind: "status", text: "Using openai · gpt-5.1" });
    t.lines.emit({ kind: "write", text: "Wrote index.html (18 bytes)" });
    t.lines.emit({ kind: "done", text: "" });
    t.answer("Changed the title.");
    await run;
    expect(t.calls).toEqual([{ projectId: 3, prompt: "1. Fix the title", history: [] }]);
    expect(t.agent.lines.map((l) => l.text)).toEqual(["Using openai · gpt-5.1", "Wrote index.html (18 bytes)"]);
    expect(t.agent.turns).toEqual([
      { role: "user", text: "1. Fix the title" },
      { role: "assistant", text: "Changed the title." },
    ]);
    expect(t.agent.running).toBe(false);
    expect(t.lines.listeners + t.requests.listeners + t.closed.listeners).toBe(0);
  });

  it("continues the conversation with the reply and the turns so far", async () => {
    const t = setup();
    const first = t.agent.start("Outline first");
    t.answer("Which year was the shop founded?");
    await first;
    t.next();
    t.agent.reply = "1998, go ahead";
    const second = t.agent.send();
    expect(t.agent.pendingTurn).toBe("1998, go ahead");
    t.answer("Done.");
    await second;
    expect(t.calls[1].history).toEqual([
      { role: "user", text: "Outline first" },
      { role: "assistant", text: "Which year was the shop founded?" },
    ]);
    expect(t.agent.turns.length).toBe(4);
    expect(t.agent.reply).toBe("");
    expect(t.agent.pendingTurn).toBeNull();
  });

  it("shows an error line or a failed call as the failure, keeping the conversation", async () => {
    const t = setup();
    const run = t.agent.start("Fix it");
    t.lines.emit({ kind: "error", text: "exceeded max steps (24)" });
    expect(t.agent.error).toBe("exceeded max steps (24)");
    t.fail(new Error("exceeded max steps (24)"));
    await run;
    expect(t.agent.error).toBe("exceeded max steps (24)");
    expect(t.agent.turns).toEqual([]);
    expect(t.agent.running).toBe(false);
    expect(t.agent.shown).toBe(true);
  });

  it("asks for a write and answers it once, closing at once even when the answer fails", async () => {
    const t = setup({ respond: () => Promise.reject(new Error("gone")) });
    const run = t.agent.start("Fix it");
    expect(t.agent.request).toBeNull(); // an earlier request is not this run's
    t.requests.emit(request);
    expect(t.agent.request).toEqual(request);
    t.agent.decide(true);
    t.agent.decide(false);
    expect(t.agent.request).toBeNull();
    expect(t.answers).toEqual([{ id: 7, approved: true }]);
    t.answer("ok");
    await run;
  });

  it("drops the request the back end no longer waits for, and only that one", async () => {
    const t = setup();
    const run = t.agent.start("Fix it");
    // The channel's last payload closed an earlier request with this id; it closes nothing now.
    t.requests.emit(request);
    expect(t.agent.request).toEqual(request);
    t.closed.emit({ id: 6 });
    expect(t.agent.request).toEqual(request);
    t.closed.emit({ id: 7 });
    expect(t.agent.request).toBeNull();
    expect(t.answers).toEqual([]);
    t.answer("ok");
    await run;
  });

  it("starts nothing while running or for an empty prompt, and clears what it showed", async () => {
    const t = setup();
    await t.agent.start("   ");
    expect(t.calls).toEqual([]);
    const run = t.agent.start("Fix it");
    void t.agent.start("again");
    expect(t.calls.length).toBe(1);
    t.answer("ok");
    await run;
    t.agent.clear();
    expect(t.agent.shown).toBe(false);
    expect(t.agent.turns).toEqual([]);
  });
});
