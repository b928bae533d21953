// The AI crawler view's state: the log path, how far its reading is, the analysed report, the
// table's order and the address verification of its visits. All calls run on the page's single
// thread; a generation counter makes an answer that arrives after another analysis started (or the
// project changed) leave the view alone.
import type { BotIpVerdict, BotLogProgress, BotLogReport } from "../../lib/api";
import { api, errorText } from "../../lib/api";
import { listenFromNow } from "../../lib/channel";
import { nextCrawlerSort, sortCrawlers, type CrawlerKey, type CrawlerSort } from "./botlog";

type Channel<T> = { subscribe: (handler: (value: T | undefined) => void) => () => void };

export interface BotLogDeps {
  projectId(): number;
  choose(): Promise<string | null>;
  /** The "botlog" channel: how far the reading of a log is. */
  progress(): Channel<BotLogProgress>;
}

export const DIALOG_TITLE = "Select a server access log";
/** The dialog's one filter; the empty extension stands for files without one. */
export const LOG_FILTER = { name: "Logs", extensions: ["log", "txt", "gz", ""] };

export class BotLogState {
  path = $state("");
  busy = $state(false);
  error = $state("");
  report = $state<BotLogReport | null>(null);
  /** How far the reading of the log being analysed is; null before its first word and after. */
  reading = $state<BotLogProgress | null>(null);
  /** The crawler table's order; null: as the report lists them (most hits first). */
  sort = $state<CrawlerSort | null>(null);
  bots = $derived(this.report ? sortCrawlers(this.report.bots, this.sort) : []);
  /** The path the shown report was analysed from, which the verification reads again. */
  private analysedPath = "";

  verifying = $state(false);
  verifyError = $state("");
  verdicts = $state<BotIpVerdict[] | null>(null);

  private generation = 0;

  constructor(private readonly deps: BotLogDeps) {}

  /** The project changed: what was shown belongs to the other one. */
  clear(): void {
    this.generation += 1;
    this.report = null;
    this.error = "";
    this.resetVerification();
    this.busy = false;
  }

  private resetVerification(): void {
    this.verdicts = null;
    this.verifyError = "";
    this.verifying = false;
  }

  async browse(): Promise<void> {
    const picked = await this.deps.choose();
    if (!picked) return;
    this.path = picked;
    await this.analyse();
  }

  async analyse(): Promise<void> {
    const path = this.path.trim();
    if (!path || this.busy) return;
    const generation = ++this.generation;
    this.busy = true;
    this.error = "";
    this.reading = null;
    this.resetVerification();
    // Only this log's reading: the back end names the file as it was given, trimmed.
    const stop = listenFromNow(this.deps.progress(), (p) => {
      if (generation === this.generation && this.busy && p.file === path) this.reading = p;
    });
    try {
      const report = await api.analyze_bot_log(this.deps.projectId(), path);
      if (generation !== this.generation) return;
      this.report = report;
      this.analysedPath = path;
      this.sort = null;
      if (report.error) this.error = report.error;
    } catch (err) {
      if (generation === this.generation) {
        this.report = null;
        this.error = errorText(err);
      }
    } finally {
      stop();
      if (generation === this.generation) {
        this.busy = false;
        this.reading = null;
      }
    }
  }

  /** A click on a column header of the crawler table. */
  sortBy(key: CrawlerKey): void {
    this.sort = nextCrawlerSort(this.sort, key);
  }

  /** Verifies the analysed log's addresses (the path the report was made from). */
  async verify(): Promise<void> {
    if (!this.report || this.verifying) return;
    const generation = this.generation;
    this.verifying = true;
    this.verifyError = "";
    try {
      const verdicts = await api.verify_bot_ips(this.analysedPath);
      if (generation === this.generation) this.verdicts = verdicts;
    } catch (err) {
      if (generation === this.generation) this.verifyError = errorText(err);
    } finally {
      if (generation === this.generation) this.verifying = false;
    }
  }

  verdictOf(name: string): BotIpVerdict | undefined {
    return this.verdicts?.find((v) => v.name === name);
  }
}
