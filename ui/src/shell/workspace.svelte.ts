// The shell's state and the work behind its controls: projects, the launcher and its runs, the
// recent pages, the history, the site crawl, the alert polling, the theme and the dialogs.
// Components read and call this; the rules themselves live in the plain modules beside it.
import { BotLogState, DIALOG_TITLE, LOG_FILTER } from "../screens/botlog/botlog.svelte";
import { CrawlState } from "../screens/crawl/crawl.svelte";
import { TrendsState } from "../screens/trends/trends.svelte";
import { api, errorText, type PageReport, type Project, type RecentItem, type ReportMeta, type Settings } from "../lib/api";
import { DEFAULT_GOAL, DEFAULT_RECIPE, firstRecipe, fromRecipeValue, goalOfRecipeId, recipeValue, type GoalId } from "../lib/goals";
import { composeLocale, languages, localeName, markets, platformDisplayName, splitLocale } from "../lib/locale";
import { alertNotice, alertToast, alreadyMonitored, monitoring, TICK_MS, watching } from "../lib/monitoring";
import { byName } from "../lib/project";
import { continueRows, type ContinueRow, type Scope } from "../lib/recent";
import { RunGuard, STALE_RUN } from "../lib/runs";
import { saveReport, savedText } from "../lib/export";
import { deleteReportQuestion } from "../lib/deletions";
import { channel, checkForUpdates, chooseFile, confirm, notify, onMenu, saveFile, systemAlert } from "../lib/runtime";
import { isLight, nextTheme, parseTheme, THEME_KEY, type ThemeChoice } from "../lib/theme";

export type View = "launch" | "report" | "history" | "crawl" | "draft" | "botlog" | "trends" | "monitors";

export interface OpenReport {
  report: PageReport;
  id: number;
  focus: "" | "probe";
}

export const RECENT_LIMIT = 60;
const TOAST_MS = 2600;

/** Whether the address is on the site (same host), or the site is not named. */
function onSite(url: string, site: string): boolean {
  if (site.trim() === "") return true;
  try {
    return new URL(url.trim()).host === new URL(site.trim()).host;
  } catch {
    return false;
  }
}

export class Shell {
  view = $state<View>("launch");
  projects = $state<Project[]>([]);
  projectsLoaded = $state(false);
  projectId = $state(0);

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
  /** The site crawl: its seed, the running crawl, the shown crawl and the saved ones. */
  readonly crawl: CrawlState = new CrawlState({
    inputs: () => ({
      projectId: this.projectId,
      keyword: this.keyword,
      recipe: recipeValue(this.goal, this.recipe),
      locale: this.locale,
      maxPages: this.maxPages,
    }),
    say: (text, error) => this.say(text, error),
    alert: (message) => void systemAlert(message),
    confirm: (question) => confirm(question),
    channel: (name) => channel(name),
  });
  running = $derived(this.inFlight > 0 || this.crawl.running);
  /** The AI crawler view: one access log analysed, and its addresses verified on request. */
  readonly botlog: BotLogState = new BotLogState({
    projectId: () => this.projectId,
    choose: () => chooseFile(DIALOG_TITLE, [LOG_FILTER]),
    progress: () => channel("botlog"),
  });
  /** The trends view, read afresh each time it is shown. */
  readonly trends: TrendsState = new TrendsState();

  recent = $state<RecentItem[]>([]);
  recentLoaded = $state(false);
  scope = $state<Scope>("project");

  history = $state<ReportMeta[]>([]);
  historyLoaded = $state(false);

  unread = $state(0);
  /** Counts the background runner's switches from the settings, for the views that show it. */
  runnerSwitches = $state(0);
  theme = $state<ThemeChoice>("auto");
  systemLight = $state(false);

  toast = $state<{ text: string; error: boolean; n: number } | null>(null);
  projectDialog = $state<"new" | "edit" | null>(null);
  settingsOpen = $state(false);
  urlField = $state<HTMLInputElement | undefined>();

  readonly displayName = platformDisplayName(typeof navigator === "undefined" ? undefined : navigator.language);
  readonly languageList = languages(this.displayName);
  readonly marketList = markets(this.displayName);

  private guard = new RunGuard();
  private toastTimer: ReturnType<typeof setTimeout> | undefined;
  private ticking = false;
  /** The failure the last tick said, so that a database busy for minutes is said once. */
  private tickFailure = "";

  project = $derived(this.projects.find((p) => p.id === this.projectId));
  sortedProjects = $derived(byName(this.projects));
  locale = $derived(composeLocale(this.language, this.market));
  localeLabel = $derived(localeName(this.language, this.market, this.displayName));
  continueList = $derived<ContinueRow[]>(continueRows(this.recent, this.scope, this.projectId));
  /** Whether the selected project already has recent analyses (then "Start here" is hidden). */
  hasRecentInProject = $derived(this.projectId !== 0 && this.recent.some((r) => r.project_id === this.projectId));

  /** Starts the shell; the returned function stops its timers and listeners. */
  start(): () => void {
    const stops: (() => void)[] = [];
    stops.push(this.followTheme());
    // Once the projects and the recent list are in, the launcher takes input: the page marks
    // that moment for bench/window, which reads it from the performance timeline.
    void this.loadProjects().then(() => this.loadRecent()).then(() => performance.mark("tavro:interactive"));
    void this.loadSettingsDefaults();
    stops.push(
      onMenu((id) => {
        if (id === "settings") this.settingsOpen = true;
        else if (id === "check-updates") void this.checkUpdates();
      }),
    );
    void this.refreshUnread().then(() => this.tick());
    const timer = setInterval(() => void this.tick(), TICK_MS);
    stops.push(() => clearInterval(timer));
    return () => stops.forEach((stop) => stop());
  }

  /**
   * "Check for Updates…": an update found shows in the runtime's notice; none found, or a check
   * that failed, is said in a toast, so that the menu item never does nothing to be seen.
   */
  async checkUpdates(): Promise<void> {
    try {
      if ((await checkForUpdates()) === "current") this.say("Tavro Mox is up to date.");
    } catch (err) {
      this.say(`Could not check for updates: ${errorText(err).replace(/^update check failed: /, "")}`, true);
    }
  }

  // Toasts

  say(text: string, error = false): void {
    clearTimeout(this.toastTimer);
    this.toast = { text, error, n: (this.toast?.n ?? 0) + 1 };
    this.toastTimer = setTimeout(() => (this.toast = null), TOAST_MS);
  }

  fail(err: unknown): void {
    this.say(errorText(err), true);
  }

  // Theme

  private followTheme(): () => void {
    this.theme = parseTheme(safeStorage()?.getItem(THEME_KEY));
    const query = window.matchMedia?.("(prefers-color-scheme: light)");
    this.systemLight = query?.matches ?? false;
    this.applyTheme();
    if (!query) return () => {};
    const change = (e: MediaQueryListEvent) => {
      this.systemLight = e.matches;
      this.applyTheme();
    };
    query.addEventListener("change", change);
    return () => query.removeEventListener("change", change);
  }

  cycleTheme(): void {
    this.theme = nextTheme(this.theme);
    safeStorage()?.setItem(THEME_KEY, this.theme);
    this.applyTheme();
  }

  private applyTheme(): void {
    const root = document.documentElement;
    if (isLight(this.theme, this.systemLight)) root.setAttribute("data-theme", "light");
    else root.removeAttribute("data-theme");
  }

  // Projects

  async loadProjects(select?: number): Promise<void> {
    try {
      const list = await api.list_projects();
      this.projects = list;
      if (select !== undefined) this.setProject(select);
      // The back end lists the newest project first; that one is selected at start.
      else if (this.projectId === 0 && list.length > 0) this.setProject(list[0].id, false);
      else if (!list.some((p) => p.id === this.projectId)) this.setProject(0);
    } catch (err) {
      this.fail(err);
    } finally {
      this.projectsLoaded = true;
    }
  }

  /**
   * Selects a project: the open report and crawl are cleared, so are the launcher's address and
   * keyword (they belong to the other project's site: a crawl or run started next would carry
   * them), and the shown view's list re-read. The recent list is re-read too unless
   * `reloadRecent` is false (start-up reads it once the projects are in).
   */
  setProject(id: number, reloadRecent = true): void {
    if (id === this.projectId && this.projectsLoaded) return;
    const switched = this.projectsLoaded && id !== this.projectId;
    this.projectId = id;
    this.guard.selectionChanged();
    this.openReport = null;
    this.crawl.clear();
    this.botlog.clear();
    if (switched) {
      this.url = "";
      this.keyword = "";
    }
    if (!this.crawl.running) this.crawl.seed = "";
    if (this.view === "report") this.view = "launch";
    // A view opened before the projects arrived was drawn for no project: it follows the choice.
    if (this.view === "history") void this.loadHistory();
    if (this.view === "crawl") this.crawl.opened(this.project?.site_url ?? "", this.url);
    if (this.view === "trends") void this.trends.load(id);
    if (reloadRecent) void this.loadRecent();
  }

  async projectSaved(saved: number, created: boolean): Promise<void> {
    this.projectDialog = null;
    // A project is often made for the page in the launcher: a new project whose site that page
    // is on (or that names no site) keeps the page and its keyword; any other starts empty.
    const { url, keyword } = this;
    await this.loadProjects(saved);
    if (created && url.trim() !== "" && onSite(url, this.project?.site_url ?? "")) {
      this.url = url;
      this.keyword = keyword;
    }
    this.say(created ? "Project created." : "Project updated.");
  }

  async projectDeleted(name: string): Promise<void> {
    this.projectDialog = null;
    this.setProject(0, false);
    this.history = [];
    await this.loadProjects(0);
    void this.loadRecent();
    this.say(`Deleted ${name}.`);
  }

  /** The JSON export of a report, saved where the user chooses. */
  async exportReport(report: PageReport): Promise<void> {
    try {
      const path = await saveReport(report, saveFile);
      if (path) this.say(savedText(path));
    } catch (err) {
      this.fail(err);
    }
  }

  // Views

  show(view: View): void {
    if (view === "report" && !this.openReport) return;
    this.view = view;
    if (view === "history") void this.loadHistory();
    if (view === "launch") void this.loadRecent();
    if (view === "crawl") this.crawl.opened(this.project?.site_url ?? "", this.url);
    if (view === "trends") void this.trends.load(this.projectId);
  }

  async openAlerts(): Promise<void> {
    this.show("monitors");
    try {
      await api.mark_alerts_read();
      this.unread = 0;
    } catch (err) {
      this.fail(err);
    }
  }

  // Launcher

  chooseGoal(goal: GoalId): void {
    this.goal = goal;
    this.recipe = firstRecipe(goal);
  }

  /** A start card: picks the goal, fills a crawl's seed from the project, focuses the URL. */
  startWith(goal: GoalId): void {
    this.chooseGoal(goal);
    if (goal === "crawl" && !this.url.trim()) this.url = this.project?.site_url ?? "";
    this.urlField?.focus();
  }

  async run(): Promise<void> {
    if (this.goal === "crawl") {
      this.crawl.seed = this.url.trim() || this.project?.site_url || "";
      this.show("crawl");
      return this.crawl.start();
    }
    const url = this.url.trim();
    if (!url) return this.say("Enter a page URL first.", true);
    if (this.goal === "monitor" && this.projectId === 0) {
      return this.say("Track changes needs a project — pick or create one first.", true);
    }
    const current = this.guard.start();
    const goal = this.goal;
    const project = this.projectId;
    const keyword = this.keyword.trim();
    const recipe = recipeValue(goal, this.recipe);
    const interval = this.interval;
    this.inFlight += 1;
    try {
      const row = await api.analyze_and_save(project, url, keyword, recipe, this.locale);
      if (!current()) return this.say(STALE_RUN);
      this.openReport = { report: row.report, id: row.id, focus: goal === "ai_visibility" ? "probe" : "" };
      this.view = "report";
      void this.loadRecent();
      // A report that carries an error says so once, in its own banner, in plain words; a toast
      // would only repeat the client's text beside it. Such a page is not watched.
      if (!row.report.error && goal === "monitor") await this.watch(project, url, keyword, interval);
    } catch (err) {
      if (current()) this.fail(err);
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
      this.view = "report";
    } catch (err) {
      this.fail(err);
    }
  }

  async monitorRow(row: ContinueRow): Promise<void> {
    if (row.latest.project_id === 0) {
      return this.say("Monitors belong to a project — open the report and save it to one first.", true);
    }
    await this.watch(row.latest.project_id, row.latest.url, row.latest.keyword, 24);
  }

  private async watch(project: number, url: string, keyword: string, hours: number): Promise<void> {
    try {
      const existing = watching(await api.list_monitors(project), url);
      if (existing) return this.say(alreadyMonitored(existing));
      await api.create_monitor(project, url, keyword, "monitor", hours);
      this.say(monitoring(hours));
    } catch (err) {
      this.fail(err);
    }
  }

  // Lists

  async loadRecent(): Promise<void> {
    try {
      this.recent = await api.recent_reports(RECENT_LIMIT);
    } catch {
      // A background read: the list stays as it was.
    } finally {
      this.recentLoaded = true;
    }
  }

  async loadHistory(): Promise<void> {
    const project = this.projectId;
    this.historyLoaded = false;
    if (project === 0) {
      this.history = [];
      this.historyLoaded = true;
      return;
    }
    try {
      const rows = await api.list_reports(project);
      if (project === this.projectId) this.history = rows;
    } catch (err) {
      this.history = [];
      this.fail(err);
    } finally {
      if (project === this.projectId) this.historyLoaded = true;
    }
  }

  async deleteStored(id: number): Promise<void> {
    const row = this.history.find((r) => r.id === id) ?? this.recent.find((r) => r.id === id);
    if (row && !(await confirm(deleteReportQuestion(row)))) return;
    try {
      await api.delete_report(id);
      this.history = this.history.filter((r) => r.id !== id);
      this.recent = this.recent.filter((r) => r.id !== id);
    } catch (err) {
      this.fail(err);
    }
  }

  // Settings

  private async loadSettingsDefaults(): Promise<void> {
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

  // Alerts

  /** The settings turned the background runner on or off. */
  runnerSwitched(): void {
    this.runnerSwitches += 1;
  }

  /** Reads the unread count for the bell again. */
  async refreshUnread(): Promise<void> {
    try {
      this.unread = await api.unread_alerts();
    } catch {
      // Silent: the badge keeps its count.
    }
  }

  async tick(): Promise<void> {
    if (this.ticking) return;
    this.ticking = true;
    try {
      const alerts = await api.tick_monitors();
      this.tickFailure = "";
      if (alerts.length === 0) return;
      await this.refreshUnread();
      for (const alert of alerts) {
        const notice = alertNotice(alert);
        if (notice) void notify(notice.title, notice.body).catch(() => {});
      }
      this.say(alertToast(alerts.length));
    } catch (err) {
      // A run that could not be stored is said (once until the ticks succeed again); its alerts
      // stored before it are on the bell. The next tick tries again.
      const failure = errorText(err);
      await this.refreshUnread();
      if (failure !== this.tickFailure) this.say(failure, true);
      this.tickFailure = failure;
    } finally {
      this.ticking = false;
    }
  }
}

function safeStorage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}
