// The screen registry: one entry per screen, in the rail's order. An entry says how the rail
// shows it (label, icon, title, badge), what the content area draws (the component and its
// props; the launcher above it or not), whether it can be shown now, what showing it does, and
// what it does when the selected project changes. A new screen is one entry here and its word
// in `View`.
import type { Component } from "svelte";
import type { IconName } from "../lib/components/Icon.svelte";
import type { View } from "../lib/stores/views.svelte";
import BotLogView from "../screens/botlog/BotLogView.svelte";
import CrawlView from "../screens/crawl/CrawlView.svelte";
import DraftLab from "../screens/draft/DraftLab.svelte";
import HistoryView from "../screens/history/HistoryView.svelte";
import StartPage from "../screens/launcher/StartPage.svelte";
import MonitorsView from "../screens/monitors/MonitorsView.svelte";
import ReportView from "../screens/report/ReportView.svelte";
import TrendsView from "../screens/trends/TrendsView.svelte";
import type { Workspace } from "./workspace.svelte";

export interface Screen {
  view: View;
  label: string;
  icon: IconName;
  /** The rail button's tooltip. */
  title?: () => string | undefined;
  /** A count on the rail button, shown when above 0. */
  badge?: () => number;
  /** Any component: `screen` checks each entry's props against its own. */
  component: Component<any>;
  props: () => Record<string, unknown>;
  /** The launcher stays above the screen (and is not made again between two such screens). */
  withLauncher?: boolean;
  /** The screen is made again whenever this value changes. */
  key?: () => unknown;
  /** Whether the screen can be shown now; the rail greys it out otherwise. */
  enabled?: () => boolean;
  /** The screen was just shown. */
  onShow?: () => void;
  /** The selected project changed; `shown` when this screen is the one shown. */
  onProject?: (shown: boolean) => void;
}

/** An entry whose props are checked against its component's. */
function screen<P extends Record<string, unknown>>(
  entry: Omit<Screen, "component" | "props"> & { component: Component<P>; props: () => P },
): Screen {
  return entry as unknown as Screen;
}

export function screenRegistry(w: Workspace): Screen[] {
  const { launcher, projects, saved, views } = w;
  return [
    screen({
      view: "launch",
      label: "Launcher",
      icon: "launch",
      component: StartPage,
      props: () => ({}),
      withLauncher: true,
      onShow: () => void saved.loadRecent(),
    }),
    screen({
      view: "report",
      label: "Report",
      icon: "report",
      title: () => (launcher.openReport ? "The open report" : "Run an analysis to open a report"),
      component: ReportView,
      props: () => {
        const open = launcher.openReport!;
        return {
          report: open.report,
          reportId: open.id,
          project: projects.selected,
          focus: open.focus,
          onexport: () => void w.exportReport(open.report),
        };
      },
      withLauncher: true,
      key: () => launcher.openReport,
      enabled: () => launcher.openReport !== null,
      onProject: (shown) => {
        if (shown) views.view = "launch";
      },
    }),
    screen({
      view: "history",
      label: "History",
      icon: "history",
      component: HistoryView,
      props: () => ({}),
      onShow: () => void saved.loadHistory(),
      // A view opened before the projects arrived was drawn for no project: it follows the choice.
      onProject: (shown) => {
        if (shown) void saved.loadHistory();
      },
    }),
    screen({
      view: "crawl",
      label: "Site crawl",
      icon: "crawl",
      component: CrawlView,
      props: () => ({
        crawl: w.crawl,
        project: projects.selected,
        projectId: projects.selectedId,
        maxPages: launcher.maxPages,
        onpages: (n: number) => (launcher.maxPages = n),
        onexport: (report) => void w.exportReport(report),
      }),
      onShow: () => w.crawl.opened(projects.selected?.site_url ?? "", launcher.url),
      onProject: (shown) => {
        w.crawl.clear();
        if (!w.crawl.running) w.crawl.seed = "";
        if (shown) w.crawl.opened(projects.selected?.site_url ?? "", launcher.url);
      },
    }),
    screen({
      view: "draft",
      label: "Draft lab",
      icon: "draft",
      title: () => "See what an answer engine would read and quote in a draft, before publishing",
      component: DraftLab,
      props: () => ({}),
    }),
    screen({
      view: "botlog",
      label: "AI crawlers",
      icon: "bot",
      component: BotLogView,
      props: () => ({ state: w.botlog, project: projects.selected }),
      onProject: () => w.botlog.clear(),
    }),
    screen({
      view: "trends",
      label: "Trends",
      icon: "trends",
      component: TrendsView,
      props: () => ({ state: w.trends, project: projects.selected }),
      onShow: () => void w.trends.load(projects.selectedId),
      onProject: (shown) => {
        if (shown) void w.trends.load(projects.selectedId);
      },
    }),
    screen({
      view: "monitors",
      label: "Monitors",
      icon: "monitors",
      badge: () => w.alerts.unread,
      component: MonitorsView,
      props: () => ({}),
    }),
  ];
}
