// The shell's composition: it makes the domain stores and the screens' long-lived states once,
// wires what a change in one means for the others, and starts the timers and listeners. The
// rules live in the stores (lib/stores) and in the plain modules of the lib floor.
import { BotLogState, DIALOG_TITLE, LOG_FILTER } from "../screens/botlog/botlog.svelte";
import { CrawlState } from "../screens/crawl/crawl.svelte";
import { TrendsState } from "../screens/trends/trends.svelte";
import { errorText, type PageReport } from "../lib/api";
import { saveReport, savedText } from "../lib/export";
import { recipeValue } from "../lib/goals";
import { channel, checkForUpdates, chooseFile, confirm, onMenu, saveFile, systemAlert } from "../lib/runtime";
import { Alerts } from "../lib/stores/alerts.svelte";
import { Appearance } from "../lib/stores/appearance.svelte";
import type { Stores } from "../lib/stores/context";
import { LauncherRuns } from "../lib/stores/launcher.svelte";
import { Projects } from "../lib/stores/projects.svelte";
import { SavedReports } from "../lib/stores/saved.svelte";
import { Toasts } from "../lib/stores/toasts.svelte";
import { Views, type View } from "../lib/stores/views.svelte";
import { screenRegistry, type Screen } from "./screens";

/** Whether the address is on the site (same host), or the site is not named. */
function onSite(url: string, site: string): boolean {
  if (site.trim() === "") return true;
  try {
    return new URL(url.trim()).host === new URL(site.trim()).host;
  } catch {
    return false;
  }
}

export class Workspace implements Stores {
  readonly toasts = new Toasts();
  readonly appearance = new Appearance();
  readonly views: Views = new Views({
    enabled: (view) => this.screen(view).enabled?.() ?? true,
    shown: (view) => this.screen(view).onShow?.(),
  });
  readonly projects: Projects = new Projects({
    changed: (switched, reloadRecent) => this.projectChanged(switched, reloadRecent),
    fail: (err) => this.toasts.fail(err),
  });
  readonly saved: SavedReports = new SavedReports(this.projects, this.toasts);
  readonly launcher: LauncherRuns = new LauncherRuns({
    projects: this.projects,
    views: this.views,
    saved: this.saved,
    toasts: this.toasts,
    crawl: () => this.crawl,
  });
  readonly alerts: Alerts = new Alerts(this.views, this.toasts);

  /** The site crawl: its seed, the running crawl, the shown crawl and the saved ones. */
  readonly crawl: CrawlState = new CrawlState({
    inputs: () => ({
      projectId: this.projects.selectedId,
      keyword: this.launcher.keyword,
      recipe: recipeValue(this.launcher.goal, this.launcher.recipe),
      locale: this.launcher.locale,
      maxPages: this.launcher.maxPages,
    }),
    say: (text, error) => this.toasts.say(text, error),
    alert: (message) => void systemAlert(message),
    confirm: (question) => confirm(question),
    channel: (name) => channel(name),
  });
  /** The AI crawler view: one access log analysed, and its addresses verified on request. */
  readonly botlog: BotLogState = new BotLogState({
    projectId: () => this.projects.selectedId,
    choose: () => chooseFile(DIALOG_TITLE, [LOG_FILTER]),
    progress: () => channel("botlog"),
  });
  /** The trends view, read afresh each time it is shown. */
  readonly trends: TrendsState = new TrendsState();

  settingsOpen = $state(false);

  /** The screens in the rail's order. */
  readonly screens: readonly Screen[] = screenRegistry(this);

  screen(view: View): Screen {
    return this.screens.find((s) => s.view === view)!;
  }

  /** Starts the shell; the returned function stops its timers and listeners. */
  start(): () => void {
    const stops: (() => void)[] = [];
    stops.push(this.appearance.follow());
    // Once the projects and the recent list are in, the launcher takes input: the page marks
    // that moment for bench/window, which reads it from the performance timeline.
    void this.projects
      .load()
      .then(() => this.saved.loadRecent())
      .then(() => performance.mark("tavro:interactive"));
    void this.launcher.loadDefaults();
    stops.push(
      onMenu((id) => {
        if (id === "settings") this.settingsOpen = true;
        else if (id === "check-updates") void this.checkUpdates();
      }),
    );
    stops.push(this.alerts.start());
    return () => stops.forEach((stop) => stop());
  }

  /**
   * "Check for Updates…": an update found shows in the runtime's notice; none found, or a check
   * that failed, is said in a toast, so that the menu item never does nothing to be seen.
   */
  async checkUpdates(): Promise<void> {
    try {
      if ((await checkForUpdates()) === "current") this.toasts.say("Tavro Mox is up to date.");
    } catch (err) {
      this.toasts.say(`Could not check for updates: ${errorText(err).replace(/^update check failed: /, "")}`, true);
    }
  }

  /**
   * A new selection: the launcher lets go of the other project's run, report and inputs, each
   * screen drops what it held for the other project (and the shown one is read afresh), and the
   * recent list is read again.
   */
  private projectChanged(switched: boolean, reloadRecent: boolean): void {
    this.launcher.projectChanged(switched);
    for (const screen of this.screens) screen.onProject?.(screen.view === this.views.view);
    if (reloadRecent) void this.saved.loadRecent();
  }

  async projectSaved(saved: number, created: boolean): Promise<void> {
    this.projects.dialog = null;
    // A project is often made for the page in the launcher: a new project whose site that page
    // is on (or that names no site) keeps the page and its keyword; any other starts empty.
    const { url, keyword } = this.launcher;
    await this.projects.load(saved);
    if (created && url.trim() !== "" && onSite(url, this.projects.selected?.site_url ?? "")) {
      this.launcher.url = url;
      this.launcher.keyword = keyword;
    }
    this.toasts.say(created ? "Project created." : "Project updated.");
  }

  async projectDeleted(name: string): Promise<void> {
    this.projects.dialog = null;
    this.projects.select(0, false);
    this.saved.history = [];
    await this.projects.load(0);
    void this.saved.loadRecent();
    this.toasts.say(`Deleted ${name}.`);
  }

  /** The JSON export of a report, saved where the user chooses. */
  async exportReport(report: PageReport): Promise<void> {
    try {
      const path = await saveReport(report, saveFile);
      if (path) this.toasts.say(savedText(path));
    } catch (err) {
      this.toasts.fail(err);
    }
  }
}
