// The report's "PDF": the branded HTML report of the page, built here and handed to the back end,
// which opens it in the browser (where it prints or saves as PDF). The agency name comes from the
// settings, the AI-visibility section from the page's stored probes and the competitor section
// from its stored comparisons (each left out when it cannot be read). A failure is told in the
// system's alert.
import type { CitationRow, GapReport, PageReport } from "../../lib/api";
import { errorText } from "../../lib/api";
import { pageReportHtml } from "../../lib/report/html";

export interface PdfDeps {
  agencyName(): Promise<string>;
  /** The page's stored probes, newest first. */
  probes(): Promise<CitationRow[]>;
  /** The page's stored comparisons with competitors, newest first. */
  comparisons(): Promise<GapReport[]>;
  openReport(html: string): Promise<string>;
  alert(message: string): void;
  now(): Date;
}

/** Builds and opens the report; resolves when it is open or the failure has been told. */
export async function openPdf(report: PageReport, deps: PdfDeps): Promise<void> {
  let agency = "";
  try {
    agency = await deps.agencyName();
  } catch {
    // The report goes out unbranded.
  }
  let probes: CitationRow[] = [];
  try {
    probes = await deps.probes();
  } catch {
    // The report goes out without its AI-visibility section.
  }
  let comparisons: GapReport[] = [];
  try {
    comparisons = await deps.comparisons();
  } catch {
    // The report goes out without its competitor section.
  }
  try {
    const html = pageReportHtml({ report, agency, probes, comparisons, now: deps.now() });
    await deps.openReport(html);
  } catch (err) {
    deps.alert(errorText(err));
  }
}
