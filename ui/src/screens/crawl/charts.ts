// The crawl overview's two charts: how the scored pages' scores spread over ten bands, and how
// many of the crawl's addresses answered with each HTTP status (the redirects with theirs).
import type { PageSummary, SiteReport } from "../../lib/api";
import { scoreBand } from "../../lib/report/words";
import type { ColumnRow, ColumnTone } from "../../lib/charts/columns";

/** Whether a page's score counts: it was fetched and answered below 400 (as the site's figures). */
function scored(p: PageSummary): boolean {
  return p.fetched_ok && p.status_code > 0 && p.status_code < 400;
}

/** Ten bands of ten points ("0–9" … "90–100"), each with its scored pages, all ten always shown. */
export function scoreDistribution(site: SiteReport): ColumnRow[] {
  const counts = new Array<number>(10).fill(0);
  for (const p of site.pages) {
    if (!scored(p)) continue;
    counts[Math.min(9, Math.max(0, Math.floor(p.score / 10)))] += 1;
  }
  return counts.map((value, i) => ({
    label: i === 9 ? "90–100" : `${i * 10}–${i * 10 + 9}`,
    value,
    tone: scoreBand(i * 10),
  }));
}

function statusTone(code: number): ColumnTone {
  if (code >= 200 && code < 300) return "good";
  if (code >= 300 && code < 400) return "fair";
  return "poor";
}

/** The label of pages that no server answered. */
export const NO_ANSWER = "no answer";

/**
 * One column per status code the crawl met, in code order, pages no server answered last. An
 * address that redirected counts with its own answer (301, 302…), its target with its own.
 */
export function statusCodes(site: SiteReport): ColumnRow[] {
  const counts = new Map<number, number>();
  const count = (code: number) => counts.set(code, (counts.get(code) ?? 0) + 1);
  for (const p of site.pages) count(p.status_code);
  for (const r of site.redirects) count(r.status_code);
  return [...counts.entries()]
    .sort(([a], [b]) => (a === 0 ? 1 : b === 0 ? -1 : a - b))
    .map(([code, value]) => ({ label: code === 0 ? NO_ANSWER : String(code), value, tone: statusTone(code) }));
}
