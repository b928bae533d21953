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

/**
 * What is wrong with a typed site address, or "" when it is blank (the field is optional) or an
 * http(s) address with a host. An address without a scheme is read as https, as a run reads it.
 */
export function siteUrlProblem(text: string): string {
  const value = text.trim();
  if (!value) return "";
  const written = /^[a-z][a-z0-9+.-]*:/i.test(value) ? value : `https://${value}`;
  let url: URL;
  try {
    url = new URL(written);
  } catch {
    return "Enter the site's web address, like https://example.com.";
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return "The site's address must start with http:// or https://.";
  if (!url.hostname || /\s/.test(value)) return "Enter the site's web address, like https://example.com.";
  return "";
}

export type ProjectField = "name" | "site_url";

/** The trimmed values to save, or the sentence that stops the save and the field it is about. */
export function validateProject(
  draft: ProjectDraft,
): { ok: true; value: ProjectDraft } | { ok: false; error: string; field: ProjectField } {
  const value = {
    name: draft.name.trim(),
    site_url: draft.site_url.trim(),
    local_path: draft.local_path.trim(),
  };
  if (!value.name) return { ok: false, error: "Project name is required.", field: "name" };
  const site = siteUrlProblem(value.site_url);
  if (site) return { ok: false, error: site, field: "site_url" };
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
