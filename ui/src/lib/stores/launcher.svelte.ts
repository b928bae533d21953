// The launcher and its runs: the goal, the recipe and the inputs, the analyses in flight, the
// report a run (or a saved row) opened, and the page watched by the monitor goal.
import { api, type PageReport, type Settings } from "../api";
import { DEFAULT_GOAL, DEFAULT_RECIPE, firstRecipe, fromRecipeValue, goalOfRecipeId, recipeValue, type GoalId } from "../goals";
import { composeLocale, languages, localeName, markets, platformDisplayName, splitLocale } from "../locale";
import { alreadyMonitored, monitoring, watching } from "../monitoring";
import type { ContinueRow } from "../recent";
import { RunGuard, STALE_RUN } from "../runs";
import type { Projects } from "./projects.svelte";
import type { SavedReports } from "./saved.svelte";
import type { Toasts } from "./toasts.svelte";
import type { Views } from "./views.svelte";

export interface OpenReport {
  report: PageReport;
  id: number;
  focus: "" | "probe";
}

/** What the launcher needs of the site crawl its crawl goal starts (the crawl screen owns it). */
export interface LaunchedCrawl {
  readonly running: boolean;
  /** The seed of the crawl running now, "" when none runs. */
  readonly runningSeed: string;
  seed: string;
  start(): Promise<void>;
}

export interface LauncherDeps {
  projects: Projects;
  views: Views;
  saved: SavedReports;
  toasts: Toasts;
  crawl: () => LaunchedCrawl;
}

export class LauncherRuns {
  private readonly deps: LauncherDeps;

  goal = $state<GoalId>(DEFAULT_GOAL);
  recipe = $state(DEFAULT_RECIPE);
  url = $state("");
  keyword = $state("");
  language = $state("");
  market = $state("");
  maxPages = $state(25);
  interval = $state(24);
  /** Analyses in flight; the run button shows "Running" while any is, or while a crawl runs. */
  inFlight = $state(0);
  openReport = $state<OpenReport | null>(null);
  urlField = $state<HTMLInputElement | undefined>();

  readonly displayName = platformDisplayName(typeof navigator === "undefined" ? undefined : navigator.language);
  readonly languageList = languages(this.displayName);
  readonly marketList = markets(this.displayName);

  locale = $derived(composeLocale(this.language, this.market));
  localeLabel = $derived(localeName(this.language, this.market, this.displayName));

  private guard = new RunGuard();

  /** Whether an analysis or the site crawl is running. */
  get running(): boolean {
    return this.inFlight > 0 || this.deps.crawl().running;
  }

  /** The seed of the site crawl running now, "" when none runs. */
  get runningCrawl(): string {
    return this.deps.crawl().runningSeed;
  }

  constructor(deps: LauncherDeps) {
    this.deps = deps;
  }

  /**
   * The selection moved: a run still in flight is for the other project, the open report is
   * closed, and the address and keyword (they belong to the other project's site: a crawl or run
   * started next would carry them) are cleared when it moved from one project to another.
   */
  projectChanged(switched: boolean): void {
    this.guard.selectionChanged();
    this.openReport = null;
    if (switched) {
      this.url = "";
      this.keyword = "";
    }
  }

  chooseGoal(goal: GoalId): void {
    this.goal = goal;
    this.recipe = firstRecipe(goal);
  }

  /** A start card: picks the goal, fills a crawl's seed from the project, focuses the URL. */
  startWith(goal: GoalId): void {
    this.chooseGoal(goal);
    if (goal === "crawl" && !this.url.trim()) this.url = this.deps.projects.selected?.site_url ?? "";
    this.urlField?.focus();
  }

  async run(): Promise<void> {
    const { projects, views, saved, toasts } = this.deps;
    if (this.goal === "crawl") {
      const crawl = this.deps.crawl();
      crawl.seed = this.url.trim() || projects.selected?.site_url || "";
      views.show("crawl");
      return crawl.start();
    }
    const url = this.url.trim();
    if (!url) return toasts.say("Enter a page URL first.", true);
    if (this.goal === "monitor" && projects.selectedId === 0) {
      return toasts.say("Track changes needs a project — pick or create one first.", true);
    }
    const current = this.guard.start();
    const goal = this.goal;
    const project = projects.selectedId;
    const keyword = this.keyword.trim();
    const recipe = recipeValue(goal, this.recipe);
    const interval = this.interval;
    this.inFlight += 1;
    try {
      const row = await api.analyze_and_save(project, url, keyword, recipe, this.locale);
      if (!current()) return toasts.say(STALE_RUN);
      this.openReport = { report: row.report, id: row.id, focus: goal === "ai_visibility" ? "probe" : "" };
      views.view = "report";
      void saved.loadRecent();
      // A report that carries an error says so once, in its own banner, in plain words; a toast
      // would only repeat the client's text beside it. Such a page is not watched.
      if (!row.report.error && goal === "monitor") await this.watch(project, url, keyword, interval);
    } catch (err) {
      if (current()) toasts.fail(err);
    } finally {
      this.inFlight -= 1;
    }
  }

  /** Re-run a Continue row with its own inputs, under the current project and options. */
  rerun(row: ContinueRow): void {
    const { goal, recipe } = fromRecipeValue(row.latest.recipe);
    this.goal = goal;
    this.recipe = recipe;
    this.url = row.latest.url;
    this.keyword = row.latest.keyword;
    void this.run();
  }

  async openStored(id: number, focus: "" | "probe" = ""): Promise<void> {
    try {
      const row = await api.get_report(id);
      this.openReport = { report: row.report, id: row.id, focus };
      this.deps.views.view = "report";
    } catch (err) {
      this.deps.toasts.fail(err);
    }
  }

  async monitorRow(row: ContinueRow): Promise<void> {
    if (row.latest.project_id === 0) {
      return this.deps.toasts.say("Monitors belong to a project — open the report and save it to one first.", true);
    }
    await this.watch(row.latest.project_id, row.latest.url, row.latest.keyword, 24);
  }

  private async watch(project: number, url: string, keyword: string, hours: number): Promise<void> {
    const { toasts } = this.deps;
    try {
      const existing = watching(await api.list_monitors(project), url);
      if (existing) return toasts.say(alreadyMonitored(existing));
      await api.create_monitor(project, url, keyword, "monitor", hours);
      toasts.say(monitoring(hours));
    } catch (err) {
      toasts.fail(err);
    }
  }

  /** Reads the saved defaults into the launcher; a failed read keeps its own. */
  async loadDefaults(): Promise<void> {
    try {
      this.applyDefaults(await api.get_settings());
    } catch {
      // The launcher keeps its own defaults.
    }
  }

  /** Takes the saved default locale and recipe into the launcher. */
  applyDefaults(s: Settings): void {
    const { language, market } = splitLocale(s.default_locale);
    this.language = language;
    this.market = language ? market : "";
    const goal = goalOfRecipeId(s.default_recipe);
    if (goal) {
      this.goal = goal;
      this.recipe = s.default_recipe;
    }
  }
}
