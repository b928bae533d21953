// Draws a long screen in steps, one step per task, so that no single task builds all of it: the
// screen shows what `step` has reached, and each step is scheduled after the previous one has
// been drawn. The scheduler is injected so tests can turn the steps by hand.

/** Runs `run` in a later task; the returned function cancels it. */
export type Schedule = (run: () => void) => () => void;

export const nextTask: Schedule = (run) => {
  const timer = setTimeout(run, 0);
  return () => clearTimeout(timer);
};

export class Stages {
  /** The steps reached so far, from 0 (the first draw) to `last`. */
  step = $state(0);
  private cancel: (() => void) | undefined;

  constructor(
    readonly last: number,
    private readonly schedule: Schedule = nextTask,
  ) {}

  /** Starts stepping; the returned function stops it (when the screen goes away). */
  start(): () => void {
    const next = () => {
      this.cancel = undefined;
      if (this.step >= this.last) return;
      this.step += 1;
      if (this.step < this.last) this.cancel = this.schedule(next);
    };
    if (this.step < this.last) this.cancel = this.schedule(next);
    return () => {
      this.cancel?.();
      this.cancel = undefined;
    };
  }
}
