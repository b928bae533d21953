// The project dialog's rules.
import type { Project } from "./api";

export interface ProjectDraft {
  name: string;
  site_url: string;
  local_path: string;
}

export function draftOf(project: Project | undefined): ProjectDraft {
  return {
    name: project?.name ?? "",
    site_url: project?.site_url ?? "",
    local_path: project?.local_path ?? "",
  };
}

/** The trimmed values to save, or the sentence that stops the save. */
export function validateProject(draft: ProjectDraft): { ok: true; value: ProjectDraft } | { ok: false; error: string } {
  const value = {
    name: draft.name.trim(),
    site_url: draft.site_url.trim(),
    local_path: draft.local_path.trim(),
  };
  if (!value.name) return { ok: false, error: "Project name is required." };
  return { ok: true, value };
}

export function deleteWarning(name: string): string {
  return (
    `Delete ${name} and everything recorded for it: reports, crawls, monitors and alerts, ` +
    "AI probes and their schedules, comparisons, link plans and crawler trends. " +
    "Its Search Console connection is disconnected. This can't be undone."
  );
}

/** The projects sorted by name, as the selector lists them. */
export function byName(projects: Project[]): Project[] {
  const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });
  return [...projects].sort((a, b) => collator.compare(a.name, b.name) || a.id - b.id);
}
