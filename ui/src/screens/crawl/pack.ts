// The site overview's "Agency pack…": the folder dialog, then the back end writes the pack of the
// stored crawl with the site report built here. A cancelled dialog does nothing; a failure of
// the dialog or of the export is its message.
import { errorText, type PackResult, type SiteReport } from "../../lib/api";
import { packSummary, type PackSummary } from "../../lib/report/generated";
import { buildSiteReport, type SiteReportReads } from "./pdf";

export const PACK_DIALOG_TITLE = "Where should the pack go?";

export interface PackDeps extends SiteReportReads {
  chooseFolder(title: string): Promise<string | null>;
  exportPack(projectId: number, crawlId: number, destDir: string, reportHtml: string): Promise<PackResult>;
}

export type PackOutcome = { kind: "cancelled" } | { kind: "written"; summary: PackSummary } | { kind: "failed"; message: string };

export async function writeAgencyPack(
  site: SiteReport,
  projectId: number,
  crawlId: number,
  deps: PackDeps,
): Promise<PackOutcome> {
  let folder: string | null;
  try {
    folder = await deps.chooseFolder(PACK_DIALOG_TITLE);
  } catch (err) {
    return { kind: "failed", message: errorText(err) };
  }
  if (folder === null) return { kind: "cancelled" };
  try {
    const html = await buildSiteReport(site, projectId, deps);
    return { kind: "written", summary: packSummary(await deps.exportPack(projectId, crawlId, folder, html)) };
  } catch (err) {
    return { kind: "failed", message: errorText(err) };
  }
}
