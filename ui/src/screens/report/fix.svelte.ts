// The fix prompt of one open report: the text the user copies into an AI tool, and the items
// queued into it (a check by its id, a stored comparison with a competitor by "gap:" and its
// id). An item is queued once; the first one brings the prompt header. "Copy" writes the text to
// the clipboard and says "Copied" for a moment. The state belongs to the report it was made for:
// the screen makes a new one when another report opens.
import type { Check, GapReport, PageReport } from "../../lib/api";
import { checkPrompt, comparisonPrompt, gapKey, promptHeader, queueItem } from "../../lib/report/prompts";

export const COPIED_MS = 1500;

export interface FixDeps {
  writeClipboard(text: string): Promise<void>;
  /** The timer that ends "Copied"; injected so tests need not wait. */
  later(run: () => void, ms: number): () => void;
}

/** "{n} fix queued" or "{n} fixes queued". */
export function queuedLabel(n: number): string {
  return `${n} ${n === 1 ? "fix" : "fixes"} queued`;
}

export class FixPrompt {
  text = $state("");
  keys = $state<string[]>([]);
  copied = $state(false);
  /** Why the last action failed, shown in the panel; "" when it did not. */
  error = $state("");

  queued = $derived(new Set(this.keys));
  label = $derived(queuedLabel(this.keys.length));
  empty = $derived(this.text.trim() === "");

  private stopCopied: (() => void) | undefined;

  constructor(
    /** The open report, and the selected project's local code folder ("" when none). */
    private readonly context: () => { report: PageReport; localPath: string },
    private readonly deps: FixDeps,
  ) {}

  has(key: string): boolean {
    return this.queued.has(key);
  }

  /** Queues a check's prompt unless it is queued already. */
  queueCheck(check: Check): void {
    this.queue(check.id, () => checkPrompt(check, this.context().report));
  }

  /** Queues the task of closing a stored comparison's gaps unless it is queued already. */
  queueComparison(gap: GapReport): void {
    this.queue(gapKey(gap.id), () => comparisonPrompt(gap, this.context().report));
  }

  private queue(key: string, item: () => string): void {
    if (this.queued.has(key)) return;
    const { report, localPath } = this.context();
    const header = this.text.trim() === "" ? promptHeader(report, localPath.trim() || undefined) : "";
    const next = queueItem(this.text, this.keys, key, item(), header);
    this.text = next.text;
    this.keys = next.queued;
  }

  clear(): void {
    this.text = "";
    this.keys = [];
    this.error = "";
  }

  async copy(): Promise<void> {
    if (this.empty) return;
    try {
      await this.deps.writeClipboard(this.text);
    } catch (err) {
      this.error = err instanceof Error ? err.message : String(err);
      return;
    }
    this.error = "";
    this.stopCopied?.();
    this.copied = true;
    this.stopCopied = this.deps.later(() => {
      this.copied = false;
      this.stopCopied = undefined;
    }, COPIED_MS);
  }

  /** Ends the pending "Copied" timer (when the screen goes away). */
  dispose(): void {
    this.stopCopied?.();
    this.stopCopied = undefined;
  }
}
