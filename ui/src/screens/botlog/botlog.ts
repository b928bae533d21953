// What the AI crawler view says about one analysed access log: pure functions over the report the
// back end returns, so that every sentence and number is tested by a table beside this file.
import type {
  BotActivity,
  BotIpVerdict,
  BotLogProgress,
  BotLogReport,
  DailyHits,
  IpStatus,
  RobotsVerdict,
} from "../../lib/api";
import { csvField } from "../../lib/csv";

export type Purpose = "answers" | "training" | "search";

/** The hint each purpose tag carries as its title. */
export const PURPOSE_HINTS: Record<Purpose, string> = {
  answers: "Fetches pages to answer a question now — blocking it means being absent from answers.",
  training: "Collects data to train future models. Blocking costs no visibility today.",
  search: "Classic search indexing.",
};

export function purposeHint(purpose: string): string {
  return PURPOSE_HINTS[purpose as Purpose] ?? "";
}

export const TRUNCATED_TITLE =
  "Stopped after 5 million lines or 2 GB of log text (a .gz counts unpacked); the numbers cover the part read.";

/** What the view says on screen when the limit cut the analysis short. */
export function truncatedNotice(report: Pick<BotLogReport, "lines_read">): string {
  return (
    `Only the first ${count(report.lines_read)} lines were read: the analysis stops at 5 million lines or 2 GB of ` +
    "log text (a .gz counts unpacked). The figures cover that part of the log; split the file to read the rest."
  );
}

/** What the view says when the visits could not be kept for the project's trends. */
export function notSavedNotice(report: Pick<BotLogReport, "not_saved">): string | null {
  if (!report.not_saved) return null;
  return `The figures below are this log's, but its visits were not kept for Trends — ${report.not_saved}. Analyze the log again later to keep them.`;
}

/** A byte count as the reading line shows it: "512 KB", "1.2 MB", "5.4 GB". */
export function size(bytes: number): string {
  const units = ["bytes", "KB", "MB", "GB"];
  let n = bytes;
  let unit = 0;
  while (n >= 1000 && unit < units.length - 1) {
    n /= 1000;
    unit += 1;
  }
  if (unit === 0) return `${count(n)} bytes`;
  return `${n.toLocaleString(undefined, { maximumFractionDigits: n < 10 ? 1 : 0 })} ${units[unit]}`;
}

/** How far the reading is, in whole percent of the file (a .gz: of its packed bytes). */
export function readingPercent(p: Pick<BotLogProgress, "bytes_read" | "bytes_total">): number {
  if (p.bytes_total <= 0) return 100;
  return Math.min(100, Math.floor((p.bytes_read / p.bytes_total) * 100));
}

/** The line under the reading bar: "1.2 GB of 5.4 GB read · 3,456,789 lines". */
export function readingLine(p: BotLogProgress): string {
  return `${size(p.bytes_read)} of ${size(p.bytes_total)} read · ${count(p.lines_read)} lines`;
}

const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];

/**
 * The date of a log time stamp as the view writes dates ("2025-10-10" for "10/Oct/2025:13:55:36
 * +0000", the log's own local day); a stamp of another shape is shown as it is.
 */
export function stampDay(stamp: string): string {
  const m = /^(\d{1,2})\/([A-Za-z]{3})\/(\d{4})/.exec(stamp);
  if (!m) return stamp;
  const month = MONTHS.indexOf(m[2].toLowerCase());
  if (month < 0) return stamp;
  return `${m[3]}-${String(month + 1).padStart(2, "0")}-${m[1].padStart(2, "0")}`;
}

/** The days the log covers, "2025-10-10 → 2025-10-12", one day alone, or null when unknown. */
export function coveredDays(report: Pick<BotLogReport, "first_seen" | "last_seen">): string | null {
  if (!report.first_seen || !report.last_seen) return null;
  const first = stampDay(report.first_seen);
  const last = stampDay(report.last_seen);
  return first === last ? first : `${first} → ${last}`;
}

export const NONE_SEEN =
  "No known AI crawler appears in this log. That is itself the finding: before any GEO work pays off, the crawlers have to arrive.";

export const VERIFY_TITLE =
  "Compare the log's client addresses with the ranges each operator publishes. The addresses stay on this machine.";

export const VISITED_ANYWAY_TITLE = "Either the rule is newer than this log, or the crawler ignores robots.txt";

export function closingNote(robotsSource: string): string {
  return (
    "User-agents are trivially spoofed: the table reports what the log claims. Verify addresses checks each visit " +
    "against the ranges the operator publishes (OpenAI, Google, Bing, Perplexity, Apple); operators that publish none, " +
    "Anthropic among them, are reported as unverifiable rather than verified. Your log's addresses never leave this " +
    `machine. ${robotsSource}.`
  );
}

/** A number as the user's locale writes it. */
export function count(n: number): string {
  return n.toLocaleString();
}

/** The share of lines parsed, in whole percent (100 when none were read). */
export function parsedPercent(report: Pick<BotLogReport, "lines_read" | "lines_unparsed">): number {
  if (report.lines_read <= 0) return 100;
  return Math.floor(((report.lines_read - report.lines_unparsed) / report.lines_read) * 100);
}

/** "only {p}% of lines parsed" with its title, or null when at least 95 % of the lines parsed. */
export function parsedWarning(report: Pick<BotLogReport, "lines_read" | "lines_unparsed">): { text: string; title: string } | null {
  const p = parsedPercent(report);
  if (p >= 95) return null;
  return {
    text: `only ${p}% of lines parsed`,
    title: `${count(report.lines_unparsed)} of ${count(report.lines_read)} lines were not in a recognised format`,
  };
}

/**
 * The warning for answer crawlers that really fetch pages (not robots.txt-only tokens), seen or
 * not, that robots.txt blocks; null when there are none.
 */
export function blockedAnswersWarning(seen: readonly BotActivity[], absent: readonly BotActivity[]): string | null {
  const names = [...seen, ...absent]
    .filter((b) => b.purpose === "answers" && !b.robots_only && b.robots === "blocked")
    .map((b) => b.name);
  if (names.length === 0) return null;
  const verb = names.length === 1 ? "is" : "are";
  return `${names.join(", ")} ${verb} blocked by robots.txt — these fetch pages to answer questions, so the site cannot appear in those answers.`;
}

function dayNumber(day: string): number {
  return Math.floor(Date.parse(`${day}T00:00:00Z`) / 86_400_000);
}

function dayText(n: number): string {
  return new Date(n * 86_400_000).toISOString().slice(0, 10);
}

/** Every day from the first to the last day the log's visits fall on, quiet days included. */
export function logDays(daily: readonly DailyHits[]): string[] {
  const numbers = daily.map((d) => dayNumber(d.day)).filter((n) => Number.isFinite(n));
  if (numbers.length === 0) return [];
  const first = Math.min(...numbers);
  const last = Math.max(...numbers);
  const days: string[] = [];
  for (let n = first; n <= last; n++) days.push(dayText(n));
  return days;
}

/** One crawler's hits on each of the log's days, zero on days without hits. */
export function hitsPerDay(daily: readonly DailyHits[], bot: string, days: readonly string[]): number[] {
  const byDay = new Map<string, number>();
  for (const d of daily) if (d.bot === bot) byDay.set(d.day, (byDay.get(d.day) ?? 0) + d.hits);
  return days.map((day) => byDay.get(day) ?? 0);
}

/** The sentence above the table when the log covers more than one day, else null. */
export function perDayLine(days: readonly string[], project: boolean): string | null {
  if (days.length < 2) return null;
  const line = `Per-day visits over the ${days.length} days the log covers (${days[0]} to ${days[days.length - 1]}).`;
  return project ? `${line} Stored for this project, so Trends shows them across logs.` : line;
}

/** How a robots.txt verdict is coloured: blocked red, allowed green, other muted. */
export function robotsTone(verdict: RobotsVerdict): "poor" | "good" | "muted" {
  if (verdict === "blocked") return "poor";
  if (verdict === "allowed") return "good";
  return "muted";
}

/** How an address verification status is coloured. */
export function ipTone(status: IpStatus): "good" | "fair" | "poor" | "muted" {
  switch (status) {
    case "verified":
      return "good";
    case "mixed":
      return "fair";
    case "spoofed":
      return "poor";
    default:
      return "muted";
  }
}

export function capitalised(word: string): string {
  return word.charAt(0).toUpperCase() + word.slice(1);
}

/** The line under an absent crawler's name. */
export function absentLine(bot: BotActivity): string {
  if (bot.robots_only) return `robots.txt token only — never visits, controls ${bot.purpose} use`;
  return `${bot.operator} · ${bot.purpose} · robots: ${bot.robots}`;
}

/** The verification's line of details for one crawler: its note, sample addresses, list date. */
export function verdictDetails(v: BotIpVerdict): string[] {
  const parts: string[] = [];
  if (v.note) parts.push(v.note);
  if (v.sample_spoofed.length > 0) parts.push(`e.g. ${v.sample_spoofed.join(", ")}`);
  // A list dated with a time of day ("2026-03-01T00:00:00") is dated by its day.
  if (v.published) parts.push(`list dated ${/^\d{4}-\d{2}-\d{2}T/.test(v.published) ? v.published.slice(0, 10) : v.published}`);
  return parts;
}

/** The top paths of a crawler, at most six, as "{path} · {hits}". */
export function topPaths(bot: BotActivity): string[] {
  return bot.top_paths.slice(0, 6).map((p) => `${p.path} · ${count(p.hits)}`);
}

/** The crawler table's sortable columns. */
export type CrawlerKey = "name" | "purpose" | "hits" | "unique_paths" | "ok" | "redirect" | "client_error" | "server_error" | "robots";

export interface CrawlerColumn {
  key: CrawlerKey;
  label: string;
  numeric: boolean;
}

/** The columns in table order (the per-day sparkline, not sortable, follows the crawler). */
export const CRAWLER_COLUMNS: readonly CrawlerColumn[] = [
  { key: "name", label: "Crawler", numeric: false },
  { key: "purpose", label: "Purpose", numeric: false },
  { key: "hits", label: "Hits", numeric: true },
  { key: "unique_paths", label: "Pages", numeric: true },
  { key: "ok", label: "OK", numeric: true },
  { key: "redirect", label: "3xx", numeric: true },
  { key: "client_error", label: "4xx", numeric: true },
  { key: "server_error", label: "5xx", numeric: true },
  { key: "robots", label: "robots.txt", numeric: false },
];

export interface CrawlerSort {
  key: CrawlerKey;
  dir: "asc" | "desc";
}

/** A click on a column: the other way round when it is the sorted one; a count starts at the most. */
export function nextCrawlerSort(current: CrawlerSort | null, key: CrawlerKey): CrawlerSort {
  if (current?.key === key) return { key, dir: current.dir === "asc" ? "desc" : "asc" };
  const numeric = CRAWLER_COLUMNS.find((c) => c.key === key)?.numeric ?? false;
  return { key, dir: numeric ? "desc" : "asc" };
}

/** The crawlers in the order asked (equal ones as the report lists them); none: as listed. */
export function sortCrawlers(bots: readonly BotActivity[], by: CrawlerSort | null): BotActivity[] {
  if (!by) return [...bots];
  const sign = by.dir === "asc" ? 1 : -1;
  return bots
    .map((bot, i) => ({ bot, i }))
    .sort((a, b) => {
      const x = a.bot[by.key];
      const y = b.bot[by.key];
      const order = typeof x === "number" && typeof y === "number" ? x - y : String(x).localeCompare(String(y));
      return order !== 0 ? sign * order : a.i - b.i;
    })
    .map((e) => e.bot);
}

/** The aria-sort value of a column header. */
export function ariaSort(sort: CrawlerSort | null, key: CrawlerKey): "ascending" | "descending" | "none" {
  if (sort?.key !== key) return "none";
  return sort.dir === "asc" ? "ascending" : "descending";
}

/**
 * The crawlers as CSV, in the order given: one crawler a row, one value a cell (numbers as plain
 * digits, dates as the view writes them), a byte-order mark first so that spreadsheet programs
 * read it as UTF-8.
 */
export function crawlersCsv(bots: readonly BotActivity[]): string {
  const head = ["Crawler", "Operator", "Purpose", "Hits", "Pages", "OK", "3xx", "4xx", "5xx", "robots.txt", "First seen", "Last seen"];
  const rows = bots.map((b) => [
    b.name,
    b.operator,
    b.purpose,
    String(b.hits),
    String(b.unique_paths),
    String(b.ok),
    String(b.redirect),
    String(b.client_error),
    String(b.server_error),
    b.robots,
    stampDay(b.first_seen),
    stampDay(b.last_seen),
  ]);
  return "\uFEFF" + [head, ...rows].map((r) => r.map(csvField).join(",")).join("\r\n") + "\r\n";
}

/** The export's file name: "tavro-mox-{log file name}-crawlers.csv". */
export function crawlersCsvName(file: string): string {
  const base = file.split("/").pop()?.replace(/(\.(log|txt|gz))+$/i, "") || "log";
  return `tavro-mox-${base}-crawlers.csv`;
}
