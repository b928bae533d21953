// What the site overview shows of one site report, worked out once so that the components only
// draw: the header's tags, the six category bars, the entity lines and the pages table's rows.
// Pure functions of the report.
import type { Bar, Tag } from "../report/view";
import type { PageSummary, SiteReport } from "../../lib/api";
import { pagePath } from "../../lib/report/html";
import { categoryName } from "../../lib/report/words";
import { plural } from "../../lib/plural";

/**
 * The header's tags after the seed: pages crawled, scored (when it differs), elapsed, the average
 * score, "stopped early", and how many found addresses the page limit left unaudited.
 */
export function siteTags(s: SiteReport): Tag[] {
  const tags: Tag[] = [{ text: plural(s.pages_crawled, ":count page crawled", ":count pages crawled") }];
  if (s.pages_scored !== 0 && s.pages_scored !== s.pages_crawled) {
    tags.push({
      text: `${s.pages_scored} scored`,
      title: "Pages that returned an error are reported below, but not averaged into the score",
    });
  }
  tags.push({ text: `${(s.elapsed_ms / 1000).toFixed(1)}s` });
  tags.push({ text: `avg score ${s.avg_score}` });
  if (s.cancelled) {
    tags.push({
      text: "stopped early",
      title: "You stopped this crawl — it covers only the pages finished at that point",
    });
  }
  if (s.left_by_limit > 0) {
    tags.push({
      text: `page limit reached · ${s.left_by_limit} not audited`,
      title: `The crawl found ${plural(s.discovered, ":count address", ":count addresses")} of the site and stopped auditing at its page limit; raise the limit to take the rest.`,
    });
  }
  return tags;
}

/** The categories of the site bars, always all six, in this order. */
export const SITE_CATEGORIES = ["meta", "structure", "geo", "social", "indexing", "international"] as const;

/** A category's bar; its score is the site average, null when the crawl has none for it. */
export type SiteBar = Bar;

export function siteBars(s: SiteReport): SiteBar[] {
  const scores = new Map(s.category_scores.map((c) => [c.category, c.score]));
  return SITE_CATEGORIES.map((id) => ({ id, name: categoryName(id), score: scores.get(id) ?? null }));
}

/** Whether the entity section is shown: several organisation names, or pages without one. */
export function showsEntities(s: SiteReport): boolean {
  return s.entity_names.length > 1 || s.entity_missing > 0;
}

/** The entity section's sentences after its lead line. */
export function entityLines(s: SiteReport): string[] {
  const lines: string[] = [];
  const n = s.entity_names.length;
  if (n > 1) {
    lines.push(`This crawl found ${n} different names, which reads as ${n} weak entities instead of one strong one.`);
  }
  if (s.entity_missing > 0) {
    lines.push(
      plural(
        s.entity_missing,
        ":count scored page declares no Organization at all.",
        ":count scored pages declare no Organization at all.",
      ),
    );
  }
  return lines;
}

/** The line of skipped URLs, or "" when robots.txt disallowed none. */
export function robotsLine(s: SiteReport): string {
  if (s.robots_skipped <= 0) return "";
  return `${plural(s.robots_skipped, ":count URL", ":count URLs")} skipped · robots.txt disallow`;
}

/** The category shown beside an issue: its display name. */
export function issueCategory(id: string): string {
  return categoryName(id);
}

export interface PageRow {
  id: number;
  url: string;
  path: string;
  score: number;
  tallies: string;
  http: string;
  fetched: boolean;
}

export function pageRows(pages: PageSummary[]): PageRow[] {
  return pages.map((p) => ({
    id: p.id,
    url: p.url,
    path: pagePath(p.url),
    score: p.score,
    tallies: `${p.pass} / ${p.warn} / ${p.fail}`,
    http: p.status_code === 0 ? "—" : String(p.status_code),
    fetched: p.fetched_ok,
  }));
}
