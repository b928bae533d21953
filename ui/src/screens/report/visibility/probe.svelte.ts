// The citation probe of one shown report: the engines offered and chosen, the question, Jev's
// availability, the probe with each engine's result as it arrives on the "probe" channel, the
// page's probe history and the project's share of voice. Loading failures leave their part empty
// (no engine offered shows the no-key message); a failed probe shows its message in the section.
import type { CitationResult, CitationRow, ShareOfVoice } from "../../../lib/api";
import { errorText } from "../../../lib/api";
import { listenFromNow } from "../../../lib/channel";
import { arrived } from "./probe";

type Channel<T> = { subscribe: (handler: (value: T | undefined) => void) => () => void };

export interface ProbeDeps {
  results(): Channel<CitationResult>;
  engines(): Promise<string[]>;
  jev(): Promise<boolean>;
  history(projectId: number, url: string): Promise<CitationRow[]>;
  share(projectId: number): Promise<ShareOfVoice>;
  probe(projectId: number, url: string, query: string, engines: string[]): Promise<CitationResult[]>;
}

/** The probes of the page the history shows. */
export const HISTORY_SHOWN = 12;

export class ProbeState {
  question = $state("");
  offered = $state<string[]>([]);
  chosen = $state<string[]>([]);
  jev = $state(false);
  loaded = $state(false);
  busy = $state(false);
  error = $state("");
  /** The latest probe's results: as they arrive while it runs, then as the probe answered. */
  results = $state<CitationResult[]>([]);
  history = $state<CitationRow[]>([]);
  share = $state<ShareOfVoice | null>(null);

  /** Engines chosen and still to answer while a probe runs. */
  waiting = $derived(this.busy ? this.chosen.filter((e) => !this.results.some((r) => r.engine === e)) : []);
  canProbe = $derived(!this.busy && this.question.trim() !== "" && this.chosen.length > 0);
  shownHistory = $derived(this.history.slice(0, HISTORY_SHOWN));

  constructor(
    /** The project (0 for none), the page's address and its keyword. */
    private readonly page: () => { projectId: number; url: string; keyword: string },
    private readonly deps: ProbeDeps,
  ) {
    this.question = page().keyword;
  }

  /** Reads the engines, Jev's availability, the history and the share of voice, once. */
  async load(): Promise<void> {
    const [engines, jev] = await Promise.allSettled([this.deps.engines(), this.deps.jev()]);
    this.offered = engines.status === "fulfilled" ? engines.value : [];
    this.chosen = [...this.offered];
    this.jev = jev.status === "fulfilled" && jev.value === true;
    await this.reload();
    this.loaded = true;
  }

  /**
   * The history and the share of voice afresh (after a probe of this page, here or through the
   * wording cluster); each left as it was when its read fails.
   */
  async reload(): Promise<void> {
    const { projectId, url } = this.page();
    const [history, share] = await Promise.allSettled([
      this.deps.history(projectId, url),
      projectId > 0 ? this.deps.share(projectId) : Promise.resolve(null),
    ]);
    if (history.status === "fulfilled") this.history = history.value;
    if (share.status === "fulfilled") this.share = share.value;
  }

  toggle(engine: string): void {
    if (this.busy) return;
    this.chosen = this.chosen.includes(engine)
      ? this.chosen.filter((e) => e !== engine)
      : this.offered.filter((e) => e === engine || this.chosen.includes(e));
  }

  async probe(): Promise<void> {
    if (!this.canProbe) return;
    const { projectId, url } = this.page();
    const query = this.question.trim();
    const engines = [...this.chosen];
    this.busy = true;
    this.error = "";
    this.results = [];
    // Only this probe's results: the page and question it asked about.
    const stop = listenFromNow(this.deps.results(), (r) => {
      if (this.busy && r.target === url && r.query === query) this.results = arrived(this.offered, this.results, r);
    });
    try {
      this.results = await this.deps.probe(projectId, url, query, engines);
    } catch (err) {
      this.error = errorText(err);
    } finally {
      stop();
      this.busy = false;
    }
    await this.reload();
  }
}
