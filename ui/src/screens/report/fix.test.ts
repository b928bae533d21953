import { describe, expect, it } from "vitest";
import type { Check } from "../../lib/api";
import { checkPrompt, comparisonPrompt, promptHeader } from "../../lib/report/prompts";
import { COPIED_MS, FixPrompt, queuedLabel } from "./fix.svelte";
import { gapReport, pageReport } from "../../testing/fixtures";

const report = pageReport({ keyword: "shoes" });
const title: Check = { id: "title", label: "Title length", status: "warn", detail: "too short", category: "meta", weight: 1 };
const h1: Check = { id: "h1", label: "One H1", status: "fail", detail: "none", category: "structure", weight: 1 };

function setup(opts: { localPath?: string; clipboard?: (t: string) => Promise<void> } = {}) {
  const written: string[] = [];
  const timers: { run: () => void; ms: number; stopped: boolean }[] = [];
  const fix = new FixPrompt(() => ({ report, localPath: opts.localPath ?? "" }), {
    writeClipboard: opts.clipboard ?? (async (t) => void written.push(t)),
    later(run, ms) {
      const timer = { run, ms, stopped: false };
      timers.push(timer);
      return () => (timer.stopped = true);
    },
  });
  return { fix, written, timers };
}

describe("the fix prompt", () => {
  it("puts the header before the first task and queues a check once", () => {
    const { fix } = setup();
    fix.queueCheck(title);
    fix.queueCheck(title);
    fix.queueCheck(h1);
    expect(fix.text).toBe(`${promptHeader(report)}1. ${checkPrompt(title, report)}\n\n2. ${checkPrompt(h1, report)}\n\n`);
    expect(fix.keys).toEqual(["title", "h1"]);
    expect(fix.has("title")).toBe(true);
    expect(fix.label).toBe("2 fixes queued");
  });

  it("queues a stored comparison once under its id, beside the checks and numbered with them", () => {
    const { fix } = setup();
    const first = gapReport({ id: 7 });
    const second = gapReport({ id: 8, competitor_url: "https://other.test/" });
    fix.queueComparison(first);
    fix.queueCheck(title);
    fix.queueComparison(gapReport({ id: 7, query: "edited elsewhere" }));
    fix.queueComparison(second);
    expect(fix.text).toBe(
      `${promptHeader(report)}1. ${comparisonPrompt(first, report)}\n\n2. ${checkPrompt(title, report)}\n\n` +
        `3. ${comparisonPrompt(second, report)}\n\n`,
    );
    expect(fix.keys).toEqual(["gap:7", "title", "gap:8"]);
    expect([fix.has("gap:7"), fix.has("gap:9")]).toEqual([true, false]);
  });

  it("names the project's local folder in the header", () => {
    const { fix } = setup({ localPath: " /home/me/site " });
    fix.queueCheck(title);
    expect(fix.text.startsWith(promptHeader(report, "/home/me/site"))).toBe(true);
    expect(fix.text).toContain("`/home/me/site`");
  });

  it("counts fixes in words", () => {
    expect([0, 1, 2].map(queuedLabel)).toEqual(["0 fixes queued", "1 fix queued", "2 fixes queued"]);
  });

  it("clears the text and the queue, so a check can be queued again", () => {
    const { fix } = setup();
    fix.queueCheck(title);
    fix.clear();
    expect([fix.text, fix.keys.length, fix.empty]).toEqual(["", 0, true]);
    fix.queueCheck(title);
    expect(fix.text).toContain("1. ");
  });

  it("copies the text and says so for a moment; a second copy starts the moment again", async () => {
    const { fix, written, timers } = setup();
    await fix.copy();
    expect(written).toEqual([]); // nothing to copy yet
    fix.queueCheck(title);
    await fix.copy();
    expect(written).toEqual([fix.text]);
    expect(fix.copied).toBe(true);
    await fix.copy();
    expect(timers.map((t) => [t.ms, t.stopped])).toEqual([
      [COPIED_MS, true],
      [COPIED_MS, false],
    ]);
    timers[1].run();
    expect(fix.copied).toBe(false);
  });

  it("tells a failed copy instead of claiming it", async () => {
    const { fix, timers } = setup({
      clipboard: async () => {
        throw new Error("The clipboard is not available.");
      },
    });
    fix.queueCheck(title);
    await fix.copy();
    expect(fix.copied).toBe(false);
    expect(fix.error).toBe("The clipboard is not available.");
    expect(timers).toHaveLength(0);
  });
});
