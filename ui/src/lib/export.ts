// The report view's JSON export: the report as pretty-printed JSON, named after its host.
import type { SaveDialogOptions } from "@tavro/runtime";
import type { PageReport } from "./api";

export function exportName(report: Pick<PageReport, "final_url">): string {
  let host = "";
  try {
    host = new URL(report.final_url).hostname;
  } catch {
    host = "";
  }
  return `tavro-mox-${host || "site"}.json`;
}

export function exportText(report: PageReport): string {
  return JSON.stringify(report, null, 2);
}

/** Where the save dialog put a file, or null when the user cancelled it. */
export type SaveFile = (options: SaveDialogOptions, contents: string) => Promise<string | null>;

/**
 * Saves the report as JSON where the user chooses in the save dialog (the web view downloads
 * nothing itself): the path written, or null when the dialog was cancelled.
 */
export function saveReport(report: PageReport, save: SaveFile): Promise<string | null> {
  return save(
    { title: "Export the report as JSON", default_name: exportName(report), filters: [{ name: "JSON", extensions: ["json"] }] },
    exportText(report),
  );
}

/** What the shell says once the file is written. */
export function savedText(path: string): string {
  return `Saved to ${path}.`;
}
