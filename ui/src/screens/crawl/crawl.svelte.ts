// The site crawl as the shell holds it: the seed, the running crawl with its progress, the shown
// crawl (its site report and stored id), the drill-down page and the project's saved crawls.
// The view draws this; the shell owns one for the page's life and feeds it the launcher's inputs.
// All calls run on the page's single thread; a generation counter makes a crawl or a read that
// returns after the project changed leave the view alone.
import type { ConfirmOptions } from "@tavro/runtime";
import type { CrawlMeta, CrawlProgress, PageReport, SiteReport } from "../../lib/api";
import { api, errorText } from "../../lib/api";
import { deleteCrawlQuestion } from "../../lib/deletions";
import { clampPages } from "../../lib/goals";
import { listenFromNow } from "../../lib/channel";
import { applyProgress, startingProgress, type Progress } from "./progress";

/** The launcher's inputs a crawl is started with. */
export interface CrawlInputs {
  projectId: number;
  keyword: string;
  recipe: string;
  locale: string;
  maxPages: number | null;
}

export interface CrawlDeps {
  inputs(): CrawlInputs;
  say(text: string, error?: boolean): void;
  alert(message: string): void;
  /** Asks before something stored is deleted; true to go on. */
  confirm(question: ConfirmOptions): Promise<boolean>;
  channel(name: "crawl"): { subscribe: (handler: (value: CrawlProgress | undefined) => void) => () => void };
}

export const DEFAULT_MAX_PAGES = 25;

/** The max pages sent: the field's number within 1–100, 25 when empty or zero. */
export function maxPagesArg(value: number | null | undefined): number {
  const n = Number(value ?? 0);
  return Number.isFinite(n) && Math.round(n) !== 0 ? clampPages(n) : DEFAULT_MAX_PAGES;
}

export function stoppedToast(pages: number): string {
  return `Crawl stopped — partial result saved (${pages} pages).`;
}

export class CrawlState {
  seed = $state("");
  /** The seed of the crawl that runs, as it was started ("" when none runs). */
  runningSeed = $state("");
  running = $state(false);
  stopping = $state(false);
  progress = $state<Progress>(startingProgress());

  /**
   * The shown crawl's report and its stored id (0 while none is stored). The report is replaced
   * whole, never changed in place, so it is kept as read: made reactive field by field, the
   * pages of a large crawl would cost a proxy each and every sort or filter of its grid would
   * read them through those.
   */
  shown = $state.raw<SiteReport | null>(null);
  shownId = $state(0);
  /** The crawled page opened from the pages table, shown instead of the overview. */
  page = $state<PageReport | null>(null);
  loadingPage = $state(false);

  saved = $state<CrawlMeta[]>([]);

  private generation = 0;

  constructor(private readonly deps: CrawlDeps) {}

  /** Clears the shown crawl and the saved list (the project changed). */
  clear(): void {
    this.generation += 1;
    this.shown = null;
    this.shownId = 0;
    this.page = null;
    this.saved = [];
  }

  /** The view is shown: an empty seed takes the project's site, else the launcher's page URL. */
  opened(siteUrl: string, pageUrl: string): void {
    if (!this.seed.trim()) this.seed = siteUrl.trim() || pageUrl.trim();
    void this.loadSaved();
  }

  async loadSaved(): Promise<void> {
    const generation = this.generation;
    const project = this.deps.inputs().projectId;
    try {
      const list = await api.list_crawls(project);
      if (generation === this.generation) this.saved = list;
    } catch (err) {
      if (generation === this.generation) this.deps.say(errorText(err), true);
    }
  }

  async start(): Promise<void> {
    if (this.running) return;
    const seed = this.seed.trim();
    if (!seed) return this.deps.say("Enter a site URL to crawl.", true);
    const inputs = this.deps.inputs();
    const generation = this.generation;
    this.running = true;
    this.runningSeed = seed;
    this.stopping = false;
    this.shown = null;
    this.shownId = 0;
    this.page = null;
    this.progress = startingProgress();
    const stop = listenFromNow(this.deps.channel("crawl"), (e) => {
      if (this.running) this.progress = applyProgress(this.progress, e);
    });
    try {
      const row = await api.crawl_site(
        inputs.projectId,
        seed,
        inputs.keyword.trim(),
        inputs.recipe,
        inputs.locale,
        maxPagesArg(inputs.maxPages),
      );
      if (generation !== this.generation) return;
      this.shown = row.report;
      this.shownId = row.id;
      void this.loadSaved();
      if (row.report.cancelled) this.deps.say(stoppedToast(row.report.pages_crawled));
    } catch (err) {
      this.deps.say(errorText(err), true);
    } finally {
      this.running = false;
      this.runningSeed = "";
      this.stopping = false;
      stop();
    }
  }

  async stop(): Promise<void> {
    if (!this.running || this.stopping) return;
    this.stopping = true;
    this.progress = { ...this.progress, status: "Stopping — finishing pages in flight…" };
    try {
      await api.cancel_crawl();
    } catch (err) {
      this.stopping = false;
      this.deps.say(errorText(err), true);
    }
  }

  async open(id: number): Promise<void> {
    const generation = this.generation;
    try {
      const row = await api.get_crawl(id);
      if (generation !== this.generation || this.running) return;
      this.shown = row.report;
      this.shownId = row.id;
      this.page = null;
    } catch (err) {
      if (generation === this.generation) this.deps.say(errorText(err), true);
    }
  }

  async remove(id: number): Promise<void> {
    const crawl = this.saved.find((c) => c.id === id);
    if (crawl && !(await this.deps.confirm(deleteCrawlQuestion(crawl)))) return;
    try {
      await api.delete_crawl(id);
      this.saved = this.saved.filter((c) => c.id !== id);
      if (this.shownId === id) {
        this.shown = null;
        this.shownId = 0;
        this.page = null;
      }
    } catch (err) {
      this.deps.say(errorText(err), true);
    }
  }

  /** Opens one crawled page in the report screen; a failure is told in the system's alert. */
  async openPage(pageId: number): Promise<void> {
    if (this.loadingPage || pageId === 0) return;
    const generation = this.generation;
    this.loadingPage = true;
    try {
      const report = await api.get_crawl_page(pageId);
      if (generation === this.generation && this.shown) this.page = report;
    } catch (err) {
      this.deps.alert(errorText(err));
    } finally {
      this.loadingPage = false;
    }
  }

  closePage(): void {
    this.page = null;
  }
}
