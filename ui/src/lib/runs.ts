// Which analysis result may still be shown: only that of the latest run, and only while the
// project selection has not changed since it started.

export class RunGuard {
  private runs = 0;
  private selections = 0;

  /** The project selection changed: results of runs started before are stale. */
  selectionChanged(): void {
    this.selections += 1;
  }

  /** Starts a run; the returned check answers whether its result is still the one to show. */
  start(): () => boolean {
    const run = ++this.runs;
    const selection = this.selections;
    return () => run === this.runs && selection === this.selections;
  }
}

export const STALE_RUN = "Analysis finished for the previously selected project.";
