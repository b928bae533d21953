// The texts of the visibility panels of the report screen and the site overview: the schedule
// note, the wording cluster's lines, the comparison cards and the questions to track. Pure, so
// that each text is checked by a table beside it.
import type { ClusterQuestion, ClusterReport, GapReport, SuggestedQuestion } from "../../../lib/api";
import { plural } from "../../../lib/plural";
import { shownTime } from "../../../lib/recent";
import { engineName } from "../../../lib/report/words";


/** The intervals the schedule offers, in hours. */
export const INTERVALS = [
  { hours: 24, label: "Daily" },
  { hours: 168, label: "Weekly" },
] as const;

/** The line shown once a probe is scheduled. */
export function scheduledNote(hours: number): string {
  const every = hours === 24 ? "daily" : hours === 168 ? "weekly" : `every ${hours}h`;
  return `Scheduled ${every} — manage it under Monitors.`;
}

/** The wordings of the text area: one per line, trimmed, blank lines left out. */
export function wordingLines(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

const CLUSTER_VERDICTS: Record<string, string> = {
  stable: "Cited for every wording — visibility that holds.",
  wording: "Cited for some wordings, not others — it depends on how the question is asked.",
  absent: "Not cited for any wording.",
  unknown: "No engine answered.",
};

/** The cluster's verdict sentence. */
export function clusterVerdict(verdict: string): string {
  return CLUSTER_VERDICTS[verdict] ?? CLUSTER_VERDICTS.unknown;
}

/** The cluster's head line: "Cited in 3 of 8 answers (1 through another page on the site) across 4 wordings". */
export function clusterHead(report: ClusterReport): string {
  const other = report.cited - report.exact;
  const through = other > 0 ? ` (${other} through another page on the site)` : "";
  return `Cited in ${report.cited} of ${report.answers} answers${through} across ${report.questions.length} wordings`;
}

/** One wording's mark: its count and whether all or none of its answers cite the page. */
export function wordingMark(question: ClusterQuestion): { text: string; tone: "good" | "poor" | "" } {
  if (question.error !== "" || question.answers === 0) return { text: "failed", tone: "poor" };
  const text = `${question.cited}/${question.answers}`;
  if (question.cited === question.answers) return { text, tone: "good" };
  return { text, tone: question.cited === 0 ? "poor" : "" };
}

/** One tag per engine: "ChatGPT 2/3". */
export function engineTags(report: ClusterReport): string[] {
  return report.engines.map((e) => `${engineName(e.engine)} ${e.cited}/${e.answers}`);
}

/** "rival.test · 3/4 wordings" per recurring competitor. */
export function recurringHosts(report: ClusterReport): string[] {
  return report.recurring.map((h) => `${h.host} · ${h.questions}/${report.questions.length} wordings`);
}

const GAP_VERDICTS: Record<string, string> = {
  content: "content gap",
  authority: "authority gap",
  mixed: "partly content",
  unknown: "not judged",
};

/** The comparison's verdict word. */
export function gapVerdict(verdict: string): string {
  return GAP_VERDICTS[verdict] ?? GAP_VERDICTS.unknown;
}

function coverage(value: number): string {
  return value < 0 ? "–" : value.toFixed(1);
}

/** "you 2.0 · them 3.0", "–" for a coverage not judged. */
export function coverageLine(report: GapReport): string {
  return `you ${coverage(report.own_coverage)} · them ${coverage(report.competitor_coverage)}`;
}

/** The host a comparison is shown under. */
export function hostOf(url: string): string {
  try {
    return new URL(url).hostname.replace(/^(www\.)+/, "");
  } catch {
    return url;
  }
}

/** The card's footer before the link: passages, covered, tokens, cost and date. */
export function gapFooter(report: GapReport, locale?: string): string {
  const passages = plural(report.judged, ":count passage judged", ":count passages judged");
  const tokens = report.input_tokens.toLocaleString(locale);
  return `${passages} · ${report.covered} already covered · ${tokens} tokens ≈ $${report.cost_usd.toFixed(4)} · ${shownTime(report.created_at, locale)}`;
}

/** The point's label: "you don't say" for a missing point, "you only touch" for a partial one. */
export function pointLabel(status: string): string {
  return status === "missing" ? "you don't say" : "you only touch";
}

/** The list with `report` first, replacing a stored one with the same id. */
export function withComparison(list: GapReport[], report: GapReport): GapReport[] {
  return [report, ...list.filter((r) => r.id !== report.id)];
}

/** A suggestion's side note: "tracked" or its probability in percent. */
export function suggestionNote(s: SuggestedQuestion): string {
  return s.tracked ? "tracked" : `${Math.round(s.probability * 100)}%`;
}

/** The path of a suggestion's page. */
export function pagePath(url: string): string {
  try {
    return new URL(url).pathname;
  } catch {
    return url;
  }
}

/** "6 probes a week", empty when either count is zero. */
export function weeklyProbes(questions: number, engines: number): string {
  const n = questions * engines;
  return n === 0 ? "" : plural(n, ":count probe a week", ":count probes a week");
}

/**
 * The paid calls one run of `questions` probes on `engines` engines makes: one per engine and
 * question, and with Jev one more per question (how well the page answers it) and one per
 * answer (how the answer treats the brand).
 */
export function paidCalls(questions: number, engines: number, jev: boolean): number {
  return questions * engines + (jev ? questions * (1 + engines) : 0);
}

/** "1 paid call a run", "27 paid calls a run". */
export function paidCallsLine(calls: number): string {
  return plural(calls, ":count paid call a run", ":count paid calls a run");
}

/** The button that schedules the chosen questions: "Track 3 weekly · 27 paid calls a run". */
export function trackLabel(questions: number, engines: number, jev: boolean): string {
  const calls = paidCalls(questions, engines, jev);
  return calls > 0 ? `Track ${questions} weekly · ${paidCallsLine(calls)}` : `Track ${questions} weekly`;
}

/** The line after tracking. */
export function trackedNote(questions: number, engines: number): string {
  const asked = plural(questions, "Tracking :count question", "Tracking :count questions");
  const on = plural(engines, "on :count engine", "on :count engines");
  return `${asked} weekly ${on} — share of voice builds up under Trends.`;
}
