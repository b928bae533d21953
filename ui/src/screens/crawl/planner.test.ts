// Link planning against a scripted back end: availability, the button's words during a run fed
// by the "links" channel, inline errors and the copied mark.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { LinkProgress } from "../../lib/api";

type Answer = (...args: unknown[]) => unknown;
const backend = vi.hoisted(() => ({ answers: new Map<string, Answer>() }));
vi.mock("@tavro/runtime", () => ({
  invoke: async (command: string, ...args: unknown[]) => {
    const answer = backend.answers.get(command);
    if (!answer) throw new Error(`tavro command "${command}" failed: unknown command: ${command}`);
    return answer(...args);
  },
}));

const { LinkPlanner, COPIED_MS } = await import("./planner.svelte");

function setup() {
  let emit: (e: LinkProgress) => void = () => {};
  const copied: string[] = [];
  const timers: { run: () => void; ms: number }[] = [];
  const planner = new LinkPlanner(7, {
    channel: () => ({
      subscribe(handler) {
        handler({ kind: "done", url: "", done: 30, total: 30 });
        emit = handler;
        return () => (emit = () => {});
      },
    }),
    writeClipboard: async (t) => void copied.push(t),
    later: (run, ms) => (timers.push({ run, ms }), () => {}),
  });
  return { planner, emit: (e: LinkProgress) => emit(e), copied, timers };
}

const plan = { id: 1, crawl_id: 7, suggestions: [], outcomes: [] };

beforeEach(() => backend.answers.clear());

describe("link planning", () => {
  it("offers planning only with Jev, and names a stored plan", async () => {
    const rows = [
      { jev: () => true, latest: () => null, jevWant: true, label: "Plan internal links", error: "" },
      { jev: () => false, latest: () => plan, jevWant: false, label: "Plan again", error: "" },
      { jev: () => Promise.reject(new Error("x")), latest: () => Promise.reject(new Error("db locked")), jevWant: false, label: "Plan internal links", error: "db locked" },
    ];
    for (const r of rows) {
      backend.answers.set("jev_available", r.jev);
      backend.answers.set("latest_link_plan", r.latest);
      const { planner } = setup();
      await planner.load();
      expect([planner.jev, planner.label, planner.error]).toEqual([r.jevWant, r.label, r.error]);
    }
  });

  it("counts judged pages from fresh progress while it plans", async () => {
    let finish!: (v: unknown) => void;
    backend.answers.set("plan_internal_links", (id) => (expect(id).toBe(7), new Promise((r) => (finish = r))));
    const { planner, emit } = setup();
    const run = planner.run();
    expect(planner.label).toBe(" Judging 0/…");
    emit({ kind: "page", url: "https://a.test/", done: 2, total: 9 });
    expect(planner.label).toBe(" Judging 2/9");
    finish(plan);
    await run;
    expect(planner.planning).toBe(false);
    expect(planner.label).toBe("Plan again");
  });

  it("keeps a failed plan's message for the section", async () => {
    backend.answers.set("plan_internal_links", () => Promise.reject(new Error("Jev refused the key")));
    const { planner } = setup();
    await planner.run();
    expect(planner.error).toBe("Jev refused the key");
    expect(planner.plan).toBeNull();
  });

  it("marks a copy as copied for 1,500 ms", async () => {
    const { planner, copied, timers } = setup();
    await planner.copy("# Internal links");
    expect(copied).toEqual(["# Internal links"]);
    expect(planner.copied).toBe(true);
    expect(timers.map((t) => t.ms)).toEqual([COPIED_MS]);
    timers[0].run();
    expect(planner.copied).toBe(false);
  });
});
