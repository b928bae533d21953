// The "Continue" list: recent analyses grouped by page, newest first; and the relative times
// and score bands shown beside them.
import type { RecentItem } from "./api";
import { recipeName } from "./goals";

export const CONTINUE_ROWS = 5;

/** The key that makes two addresses the same page: lower case, trailing slashes removed. */
export function pageKey(url: string): string {
  return url.trim().toLowerCase().replace(/\/+$/, "");
}

export interface ContinueRow {
  key: string;
  latest: RecentItem;
  prev?: RecentItem;
  count: number;
}

export type Scope = "project" | "all";

/**
 * Groups the recent analyses in scope by page. Rows keep the order of their newest run (the
 * back end lists newest first); a project scope without a selected project covers all.
 */
export function continueRows(recent: RecentItem[], scope: Scope, projectId: number): ContinueRow[] {
  const inScope = scope === "project" && projectId !== 0 ? recent.filter((x) => x.project_id === projectId) : recent;
  const sorted = [...inScope].sort((a, b) => timeOf(b.created_at) - timeOf(a.created_at) || b.id - a.id);
  const rows = new Map<string, ContinueRow>();
  for (const item of sorted) {
    const key = pageKey(item.url);
    const row = rows.get(key);
    if (!row) rows.set(key, { key, latest: item, count: 1 });
    else {
      if (!row.prev) row.prev = item;
      row.count += 1;
    }
  }
  return [...rows.values()].slice(0, CONTINUE_ROWS);
}

export type Trend = { kind: "up" | "down" | "same" | "failed"; text: string } | undefined;

/** A run's score as the lists show it: a failed run has none. */
export function scoreText(item: Pick<RecentItem, "score" | "failed">): string {
  return item.failed ? "failed" : String(item.score);
}

export function trend(row: ContinueRow): Trend {
  if (!row.prev) return undefined;
  const a = row.prev;
  const b = row.latest;
  if (b.failed) return { kind: "failed", text: a.failed ? "failed again" : `${a.score} → failed` };
  if (a.failed) return { kind: "up", text: `failed → ${b.score}` };
  if (a.score === b.score) return { kind: "same", text: "unchanged" };
  return { kind: b.score > a.score ? "up" : "down", text: `${a.score} → ${b.score}` };
}

export { scoreBand, type Band } from "./report/words";

/** A stored time in milliseconds; a time without a zone is UTC (SQLite's "YYYY-MM-DD HH:MM:SS"). */
export function timeOf(stored: string): number {
  const text = stored.trim();
  if (!text) return NaN;
  const iso = text.includes("T") ? text : text.replace(" ", "T");
  const zoned = /(Z|[+-]\d\d:?\d\d)$/i.test(iso);
  return Date.parse(zoned ? iso : `${iso}Z`);
}

/**
 * A stored time as the lists show an exact one: the short date and time of the user's locale
 * (as the run log shows its times); the stored text when it does not read as a time.
 */
export function shownTime(stored: string, locale?: string): string {
  const at = timeOf(stored);
  if (Number.isNaN(at)) return stored;
  return new Date(at).toLocaleString(locale, { dateStyle: "short", timeStyle: "short" });
}

/** "just now", "{n} min ago", "{n} h ago", "{n} d ago" or "{n} mo ago" (30-day months). */
export function relativeTime(stored: string, now: number): string {
  const at = timeOf(stored);
  if (Number.isNaN(at)) return stored;
  const s = Math.max(0, Math.floor((now - at) / 1000));
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  if (s < 30 * 86400) return `${Math.floor(s / 86400)} d ago`;
  return `${Math.floor(s / (30 * 86400))} mo ago`;
}

/** The second line of a Continue row. */
export function rowDetail(row: ContinueRow, now: number): string {
  const x = row.latest;
  const text = `${x.project_name || "No project"} · ${recipeName(x.recipe)} · ${relativeTime(x.created_at, now)}`;
  return row.count > 1 ? `${text} · ${row.count} runs` : text;
}
