// What the AI crawler view says about one analysed access log: pure functions over the report the
// back end returns, so that every sentence and number is tested by a table beside this file.
import type { BotActivity, BotIpVerdict, BotLogReport, DailyHits, IpStatus, RobotsVerdict } from "../../app/api";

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
