import { describe, expect, it } from "vitest";
import { Stages } from "./stages.svelte";

function manual() {
  const queue: (() => void)[] = [];
  return {
    queue,
    schedule(run: () => void) {
      queue.push(run);
      return () => queue.splice(queue.indexOf(run), 1);
    },
  };
}

describe("stages", () => {
  it("takes one step per scheduled task, up to the last", () => {
    const s = manual();
    const stages = new Stages(3, s.schedule);
    stages.start();
    const seen = [stages.step];
    while (s.queue.length) {
      s.queue.shift()!();
      seen.push(stages.step);
    }
    expect(seen).toEqual([0, 1, 2, 3]);
  });

  it("schedules nothing when there is one step, and stops when asked", () => {
    const none = manual();
    new Stages(0, none.schedule).start();
    expect(none.queue).toHaveLength(0);

    const s = manual();
    const stages = new Stages(5, s.schedule);
    const stop = stages.start();
    s.queue.shift()!();
    stop();
    expect([stages.step, s.queue.length]).toEqual([1, 0]);
  });
});
