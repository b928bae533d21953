// The site overview's "PDF": the branded HTML report of the whole crawl, built here and handed to
// the back end, which opens it in the browser. Each input that cannot be read goes in empty: the
// agency name from the settings, and for the selected project its share of voice, all its probes
// and all its comparisons (none without a project). A failure to build or open is told in the
// system's alert.
import { errorText, type CitationRow, type GapReport, type ShareOfVoice, type SiteReport } from "../../lib/api";
import { siteReportHtml } from "../../lib/report/html";

export interface SitePdfDeps {
  agencyName(): Promise<string>;
  shareOfVoice(projectId: number): Promise<ShareOfVoice>;
  probes(projectId: number): Promise<CitationRow[]>;
  comparisons(projectId: number): Promise<GapReport[]>;
  openReport(html: string): Promise<string>;
  alert(message: string): void;
  now(): Date;
}

async function orElse<T>(read: () => Promise<T>, fallback: T): Promise<T> {
  try {
    return await read();
  } catch {
    return fallback;
  }
}

/** The inputs of the site report, each failure read as an empty value. */
export type SiteReportReads = Omit<SitePdfDeps, "openReport" | "alert">;

/** The site report's HTML, built from what can be read (also the agency pack's report). */
export async function buildSiteReport(site: SiteReport, projectId: number, deps: SiteReportReads): Promise<string> {
  const project = projectId !== 0;
  const [agency, share, probes, comparisons] = await Promise.all([
    orElse(() => deps.agencyName(), ""),
    project ? orElse<ShareOfVoice | null>(() => deps.shareOfVoice(projectId), null) : null,
    project ? orElse(() => deps.probes(projectId), [] as CitationRow[]) : [],
    project ? orElse(() => deps.comparisons(projectId), [] as GapReport[]) : [],
  ]);
  return siteReportHtml({ site, agency, share, probes, comparisons, now: deps.now() });
}

/** Builds and opens the site report; resolves when it is open or the failure has been told. */
export async function openSitePdf(site: SiteReport, projectId: number, deps: SitePdfDeps): Promise<void> {
  try {
    await deps.openReport(await buildSiteReport(site, projectId, deps));
  } catch (err) {
    deps.alert(errorText(err));
  }
}
