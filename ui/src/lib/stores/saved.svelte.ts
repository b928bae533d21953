// The saved analyses the launcher and the history list: the recent ones across projects, and the
// selected project's history.
import { api, type RecentItem, type ReportMeta } from "../api";
import { deleteReportQuestion } from "../deletions";
import { continueRows, type ContinueRow, type Scope } from "../recent";
import { confirm } from "../runtime";
import type { Projects } from "./projects.svelte";
import type { Toasts } from "./toasts.svelte";

export const RECENT_LIMIT = 60;

export class SavedReports {
  private readonly projects: Projects;
  private readonly toasts: Toasts;

  recent = $state<RecentItem[]>([]);
  recentLoaded = $state(false);
  scope = $state<Scope>("project");

  history = $state<ReportMeta[]>([]);
  historyLoaded = $state(false);

  /** The launcher's Continue list: the recent analyses grouped by page, in the chosen scope. */
  get continueList(): ContinueRow[] {
    return continueRows(this.recent, this.scope, this.projects.selectedId);
  }

  /** Whether the selected project already has recent analyses (then "Start here" is hidden). */
  get hasRecentInProject(): boolean {
    const id = this.projects.selectedId;
    return id !== 0 && this.recent.some((r) => r.project_id === id);
  }

  constructor(projects: Projects, toasts: Toasts) {
    this.projects = projects;
    this.toasts = toasts;
  }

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
    const project = this.projects.selectedId;
    this.historyLoaded = false;
    if (project === 0) {
      this.history = [];
      this.historyLoaded = true;
      return;
    }
    try {
      const rows = await api.list_reports(project);
      if (project === this.projects.selectedId) this.history = rows;
    } catch (err) {
      this.history = [];
      this.toasts.fail(err);
    } finally {
      if (project === this.projects.selectedId) this.historyLoaded = true;
    }
  }

  async remove(id: number): Promise<void> {
    const row = this.history.find((r) => r.id === id) ?? this.recent.find((r) => r.id === id);
    if (row && !(await confirm(deleteReportQuestion(row)))) return;
    try {
      await api.delete_report(id);
      this.history = this.history.filter((r) => r.id !== id);
      this.recent = this.recent.filter((r) => r.id !== id);
    } catch (err) {
      this.toasts.fail(err);
    }
  }
}
