// A running crawl's progress as the "crawl" channel reports it: the status line, the done and
// total counters and the pages finished so far. Pure: the crawl state feeds each payload in.
import type { CrawlProgress } from "../../lib/api";

export interface FinishedPage {
  url: string;
  score: number;
}

export interface Progress {
  status: string;
  done: number;
  total: number;
  pages: FinishedPage[];
  /** Pages finished with an error status, or not fetched at all. */
  errors: number;
  /** The distinct addresses found so far, beyond the page limit too. */
  discovered: number;
}

/** The panel's state as a crawl starts. */
export function startingProgress(): Progress {
  return { status: "Starting…", done: 0, total: 0, pages: [], errors: 0, discovered: 0 };
}

/**
 * The progress after one payload; payloads of an unknown kind change nothing. The bar counts
 * against the pages the crawl has found so far: a status with a total carries the counters too,
 * and the last one ("Crawl complete") fills the bar.
 */
export function applyProgress(p: Progress, e: CrawlProgress): Progress {
  if (e.discovered > p.discovered) p = { ...p, discovered: e.discovered };
  switch (e.kind) {
    case "status":
      return e.total > 0 ? { ...p, status: e.url, done: e.done, total: e.total } : { ...p, status: e.url };
    case "page":
      return { ...p, status: `Analyzing ${e.url}`, total: e.total };
    case "done":
      return {
        ...p,
        done: e.done,
        total: e.total,
        pages: [...p.pages, { url: e.url, score: e.score }],
        errors: p.errors + (e.status_code === 0 || e.status_code >= 400 ? 1 : 0),
      };
    default:
      return p;
  }
}

export interface Figure {
  label: string;
  value: string;
}

/**
 * The counters beside the bar: pages crawled, discovered (every distinct address found so far,
 * those beyond the page limit too), queued (the pages the crawl will still take), errors, and
 * pages per second since the crawl started (`elapsedMs` ago).
 */
export function progressFigures(p: Progress, elapsedMs: number): Figure[] {
  const rate = elapsedMs > 0 ? p.done / (elapsedMs / 1000) : 0;
  return [
    { label: "Crawled", value: String(p.done) },
    { label: "Discovered", value: String(Math.max(p.discovered, p.total, p.done)) },
    { label: "Queued", value: String(Math.max(0, p.total - p.done)) },
    { label: "Errors", value: String(p.errors) },
    { label: "Pages / s", value: rate.toFixed(1) },
  ];
}

/** The bar's width in percent: done of total, 6 % while the total is not known. */
export function barPercent(done: number, total: number): number {
  if (total <= 0) return 6;
  return Math.max(0, Math.min(100, (done / total) * 100));
}
