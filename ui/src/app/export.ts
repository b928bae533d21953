// The report view's JSON export: the report as pretty-printed JSON, named after its host.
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

/** Hands the report to the browser's download of a generated file. */
export function downloadReport(report: PageReport): void {
  const blob = new Blob([exportText(report)], { type: "application/json" });
  const href = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = href;
  a.download = exportName(report);
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(href), 1000);
}
