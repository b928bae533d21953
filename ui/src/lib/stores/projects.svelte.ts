// The projects and the one selected in the top bar. What a change of selection does to the other
// stores and screens is the shell's to wire: `changed` is called once the new id is in.
import { api, type Project } from "../api";
import { byName } from "../project";

export interface ProjectHooks {
  /**
   * The selection moved: `switched` when it moved from one project to another after start-up,
   * `reloadRecent` unless the caller reads the recent list itself.
   */
  changed(switched: boolean, reloadRecent: boolean): void;
  fail(err: unknown): void;
}

export class Projects {
  list = $state<Project[]>([]);
  loaded = $state(false);
  selectedId = $state(0);
  /** The project dialog, when open: a new project, or the selected one edited. */
  dialog = $state<"new" | "edit" | null>(null);

  selected = $derived(this.list.find((p) => p.id === this.selectedId));
  sorted = $derived(byName(this.list));

  constructor(private readonly hooks: ProjectHooks) {}

  async load(select?: number): Promise<void> {
    try {
      const list = await api.list_projects();
      this.list = list;
      if (select !== undefined) this.select(select);
      // The back end lists the newest project first; that one is selected at start.
      else if (this.selectedId === 0 && list.length > 0) this.select(list[0].id, false);
      else if (!list.some((p) => p.id === this.selectedId)) this.select(0);
    } catch (err) {
      this.hooks.fail(err);
    } finally {
      this.loaded = true;
    }
  }

  /**
   * Selects a project. The recent list is re-read too unless `reloadRecent` is false (start-up
   * reads it once the projects are in).
   */
  select(id: number, reloadRecent = true): void {
    if (id === this.selectedId && this.loaded) return;
    const switched = this.loaded && id !== this.selectedId;
    this.selectedId = id;
    this.hooks.changed(switched, reloadRecent);
  }
}
