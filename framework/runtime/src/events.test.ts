import { describe, expect, it } from "vitest";
import { ForbiddenError } from "./errors";
import { EventHub, nextRetryDelay, type Batch } from "./events";

describe("retry delay", () => {
  it("waits 100 ms, doubles, and stays at 2 s", () => {
    const waits: number[] = [];
    let delay = 0;
    for (let i = 0; i < 8; i++) waits.push((delay = nextRetryDelay(delay)));
    expect(waits).toEqual([100, 200, 400, 800, 1600, 2000, 2000, 2000]);
    expect(nextRetryDelay(0)).toBe(100); // a success resets it
  });
});

// A hub whose polls answer from a script: each step is a batch or an error to throw. When the
// script runs out, the poll waits until the test releases it.
function scripted(steps: Array<Batch | Error>, shouldRun = true) {
  const waits: number[] = [];
  const reported: string[] = [];
  let polls = 0;
  let release: (() => void) | undefined;
  const hub = new EventHub({
    poll: async () => {
      polls++;
      const step = steps.shift();
      if (step === undefined) {
        await new Promise<void>((resolve) => (release = resolve));
        return [];
      }
      if (step instanceof Error) throw step;
      return step;
    },
    sleep: async (ms) => {
      waits.push(ms);
    },
    shouldRun: () => shouldRun,
    report: (message) => reported.push(message),
  });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { hub, waits, reported, polls: () => polls, release: () => release?.(), settle };
}

describe("event hub", () => {
  it("delivers batches in order and replays the last payload to a late subscriber", async () => {
    const s = scripted([
      [
        ["crawl", 1],
        ["links", "a"],
        ["crawl", 2],
      ],
    ]);
    const seen: unknown[] = [];
    s.hub.subscribe("crawl", (p) => seen.push(p));
    await s.settle();
    expect(seen).toEqual([undefined, 1, 2]);
    const late: unknown[] = [];
    s.hub.subscribe("crawl", (p) => late.push(p));
    expect(late).toEqual([2]);
  });

  it("retries failed polls with the back-off and resets it after a success", async () => {
    const boom = new Error("events 500");
    const s = scripted([boom, boom, boom, [["crawl", 1]], boom]);
    s.hub.subscribe("crawl", () => undefined);
    await s.settle();
    expect(s.waits).toEqual([100, 200, 400, 100]);
  });

  it("ends the loop for good on a ForbiddenError", async () => {
    const s = scripted([new ForbiddenError("tavro://localhost/__events", "")]);
    s.hub.subscribe("crawl", () => undefined);
    await s.settle();
    expect(s.hub.polling).toBe(false);
    expect(s.reported).toHaveLength(1);
    s.hub.subscribe("links", () => undefined);
    await s.settle();
    expect(s.polls()).toBe(1);
  });

  it("stops when the last listener leaves and starts again on a new subscription", async () => {
    const s = scripted([]);
    const stop = s.hub.subscribe("crawl", () => undefined);
    expect(s.hub.polling).toBe(true);
    stop();
    s.release();
    await s.settle();
    expect(s.hub.polling).toBe(false);
    s.hub.subscribe("crawl", () => undefined);
    expect(s.hub.polling).toBe(true);
    expect(s.polls()).toBe(2);
  });

  it("does not poll outside the application", async () => {
    const s = scripted([], false);
    const seen: unknown[] = [];
    s.hub.subscribe("crawl", (p) => seen.push(p));
    await s.settle();
    expect(s.polls()).toBe(0);
    expect(seen).toEqual([undefined]);
  });

  it("gives menu-style subscribers no replay", async () => {
    const s = scripted([[["tavro:menu", "settings"]]]);
    s.hub.subscribe("tavro:menu", () => undefined);
    await s.settle();
    const ids: unknown[] = [];
    s.hub.subscribe("tavro:menu", (id) => ids.push(id), false);
    expect(ids).toEqual([]);
  });
});
