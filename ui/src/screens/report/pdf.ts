// The report's "PDF": the branded HTML report of the page, built here and handed to the back end,
// which opens it in the browser (where it prints or saves as PDF). The agency name comes from the
// settings and the AI-visibility section from the page's stored probes (each left out when it
// cannot be read); this build has no stored comparisons to put in it. A failure is told in the
// system's alert.
import type { CitationRow, PageReport } from "../../app/api";
import { errorText } from "../../app/api";
import { pageReportHtml } from "../../report/html";

export interface PdfDeps {
  agencyName(): Promise<string>;
  /** The page's stored probes, newest first. */
  probes(): Promise<CitationRow[]>;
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
  try {
    const html = pageReportHtml({ report, agency, probes, comparisons: [], now: deps.now() });
    await deps.openReport(html);
  } catch (err) {
    deps.alert(errorText(err));
  }
}
