// What the trends view says: pure functions over the trend, report, citation and share-of-voice
// records, tested by the tables beside this file.
import type { BotTrend, CitationSummary, ReportMeta, ShareOfVoice, UrlTrend } from "../../lib/api";

/** The change of a URL's score from its first run to its latest, shown with more than one run. */
export function deltaText(trend: Pick<UrlTrend, "runs" | "delta">): string | null {
  if (trend.runs < 2) return null;
  if (trend.delta > 0) return `▲ ${trend.delta}`;
  if (trend.delta < 0) return `▼ ${-trend.delta}`;
  return `→ ${trend.delta}`;
}

export function runsText(trend: Pick<UrlTrend, "runs" | "last_created_at">): string {
  return `${trend.runs} ${trend.runs === 1 ? "run" : "runs"} · last ${trend.last_created_at}`;
}

/** A URL's stored runs, oldest first by id. */
export function runsOf(reports: readonly ReportMeta[], url: string): ReportMeta[] {
  return reports.filter((r) => r.url === url).sort((a, b) => a.id - b.id);
}

/** Toggles a run in the selection; at most the last two selected are kept. */
export function toggleRun(selected: readonly number[], id: number): number[] {
  if (selected.includes(id)) return selected.filter((s) => s !== id);
  return [...selected, id].slice(-2);
}

/** The pair to compare, the lower id first, once two runs are selected. */
export function comparedPair(selected: readonly number[]): [number, number] | null {
  if (selected.length !== 2) return null;
  const [a, b] = selected;
  return a < b ? [a, b] : [b, a];
}

export function signed(n: number): string {
  return n > 0 ? `+${n}` : `${n}`;
}

/** A citation summary row's verdict. */
export function citationVerdict(row: Pick<CitationSummary, "cited" | "mentioned" | "position">): string {
  if (row.cited) return `cited · #${row.position}`;
  if (row.mentioned) return "mentioned, no link";
  return "not cited";
}

export type Mark = "cited" | "mentioned" | "failed" | "neither";

/** The last 14 history marks: 1 cited, 2 mentioned, −1 failed, any other neither. */
export function historyMarks(history: readonly number[]): Mark[] {
  return history.slice(-14).map((h) => (h === 1 ? "cited" : h === 2 ? "mentioned" : h === -1 ? "failed" : "neither"));
}

/** The path of a URL, for rows that show a page of the site. */
export function pathOf(url: string): string {
  try {
    const u = new URL(url);
    return u.pathname + u.search || "/";
  } catch {
    return url;
  }
}

/** The share of voice's opening sentence. */
export function shareIntro(s: Pick<ShareOfVoice, "answers" | "questions" | "window_days">): string {
  const answers = s.answers === 1 ? "answer" : "answers";
  const questions = s.questions === 1 ? "question" : "questions";
  return (
    `Of ${s.answers} engine ${answers} to ${s.questions} tracked ${questions} in the last ${s.window_days} days, the share ` +
    "that cites each site. One probe is one sample, so read this as a trend: it firms up with more questions and weekly " +
    "runs. Suggest questions to track from a crawl."
  );
}

/** The change of the own share against the window before, when there is one to tell. */
export function shareChange(s: Pick<ShareOfVoice, "share" | "previous_share" | "window_days">): { text: string; up: boolean } | null {
  const change = Math.round((s.share - s.previous_share) * 10) / 10;
  if (!(s.previous_share > 0 || change !== 0)) return null;
  return { text: `${signed(change)} pts vs the ${s.window_days} days before`, up: change >= 0 };
}

/** The weekly shares that had probes, in order. */
export function probedWeeks(s: Pick<ShareOfVoice, "weeks">): number[] {
  return s.weeks.filter((w) => w.share >= 0).map((w) => w.share);
}

/** One crawler's line of the visits panel. */
export function visitsLine(t: Pick<BotTrend, "total" | "last_day">): string {
  return `${t.total.toLocaleString()} ${t.total === 1 ? "visit" : "visits"} · last ${t.last_day}`;
}
