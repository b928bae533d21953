// What the "Cited by answer engines?" section says of one engine's answer — a probe result as it
// arrives or a stored probe of the history: the verdict tag, the brand and stance tags, the
// retrieval explanation, the Jev block's marks and the history's verdict line. Pure functions;
// every text the engines or the judge wrote stays text (the component never renders markup).
import type { CitationResult, CitationRow, Judgment, ShareOfVoice } from "../../../lib/api";
import { pagePath } from "../../../lib/report/html";
import { diagnosisWord, engineName, fidelityWord, retrievalWord, stanceWord } from "../../../lib/report/words";
import { plural } from "../../../lib/plural";

/** The fields a result and a stored probe share. */
export type Answer = Pick<
  CitationResult,
  | "engine"
  | "cited"
  | "position"
  | "cited_urls"
  | "seen_urls"
  | "retrieval"
  | "competitors"
  | "exact_page"
  | "own_cited"
  | "own_seen"
  | "mentioned"
  | "mentions"
  | "error"
  | "judgment"
> & { target?: string; url?: string };

export interface Tag {
  text: string;
  title?: string;
  kind?: "good" | "fair" | "poor" | "muted";
}

/** Up to three items joined by ", ", with " and {n} more" for the rest. */
export function listed(items: readonly string[]): string {
  const shown = items.slice(0, 3).join(", ");
  return items.length > 3 ? `${shown} and ${items.length - 3} more` : shown;
}

/** A host without a leading "www.", lower-cased; "" for an address that does not parse. */
function bareHostOf(url: string): string {
  try {
    return new URL(url).hostname.toLowerCase().replace(/^(www\.)+/, "");
  } catch {
    return "";
  }
}

/** A competitor an answer cited instead, and the page of it that the answer cites, if any. */
export interface Rival {
  host: string;
  /** The first cited address on the competitor's host; null when the answer cites none. */
  url: string | null;
}

/**
 * The competitors shown after "Cited instead: " (the first three, as `listed` shows them) and the
 * number left out. A competitor whose host is that of one of the answer's cited addresses comes
 * with that address, which a comparison ("why them?") can start from.
 */
export function citedInstead(a: Pick<CitationResult, "competitors" | "cited_urls">): { shown: Rival[]; more: number } {
  const shown = a.competitors.slice(0, 3).map((host) => {
    const key = bareHostOf(`https://${host}/`);
    const url = key === "" ? undefined : a.cited_urls.find((u) => bareHostOf(u) === key);
    return { host, url: url ?? null };
  });
  return { shown, more: Math.max(0, a.competitors.length - 3) };
}

/** Pages as path and query without "utm_" parameters, listed. */
export function listedPages(urls: readonly string[]): string {
  return listed(urls.map(pagePath));
}

/** The page the answer was matched against. */
function targetOf(a: Answer): string {
  return a.target ?? a.url ?? "";
}

/** The same page: host without "www.", path without a trailing slash, query without "utm_". */
export function samePage(a: string, b: string): boolean {
  const key = (url: string): string => {
    try {
      const u = new URL(url);
      return u.hostname.replace(/^www\./i, "").toLowerCase() + pagePath(url).replace(/\/+(?=\?|$)/, "");
    } catch {
      return url;
    }
  };
  return key(a) === key(b);
}

/** The verdict tag of a result card. */
export function verdictTag(a: Answer): Tag {
  const sources = a.cited_urls.length;
  if (a.error) return { text: "failed", kind: "poor" };
  if (a.cited && !a.exact_page) {
    return {
      text: `other page cited · source ${a.position} of ${sources}`,
      title: "The answer cites your site, but through another page than this one",
      kind: "fair",
    };
  }
  if (a.cited) return { text: `cited · source ${a.position} of ${sources}`, kind: "good" };
  return { text: `not cited · ${plural(sources, ":count source", ":count sources")}`, kind: "poor" };
}

/** The retrieval tag beside "not cited"; none when the engine did not say what its search returned. */
export function retrievalTag(a: Answer): Tag | null {
  if (a.error || a.cited) return null;
  const word = retrievalWord(a.retrieval);
  if (!word) return null;
  return { text: word, title: "From the sources the engine's own search returned, before it answered", kind: "muted" };
}

/** "mentioned" / "mentioned, no link" when the answer names the brand. */
export function mentionTag(a: Answer): Tag | null {
  if (a.error || !a.mentioned) return null;
  const title = `The answer names ${a.mentions.join(", ")}${a.cited ? "" : " without linking to the site"}`;
  return { text: a.cited ? "mentioned" : "mentioned, no link", title, kind: a.cited ? "good" : "fair" };
}

/** The stance tag: only for a stance that is present, not "absent", judged with at least 0.5. */
export function stanceTag(j: Judgment | undefined | null): Tag | null {
  if (!j || !j.stance || j.stance === "absent" || !(j.stance_confidence >= 0.5)) return null;
  return { text: stanceWord(j.stance), title: "How the answer positions the brand, judged by Jev from the answer alone" };
}

/** Why an answer that does not cite the site passed it over, or that this cannot be told. */
export function retrievalText(a: Answer): { text: string; unknown: boolean } {
  const engine = engineName(a.engine);
  if (a.retrieval === "seen_not_cited") {
    const target = targetOf(a);
    const pages = a.own_seen.some((u) => samePage(u, target))
      ? "a page on your site"
      : `${listedPages(a.own_seen)} on your site, not this page,`;
    return {
      text: `${engine}'s search returned ${pages} and the answer cited others. The site was found and passed over: a content and citability question, not an indexing one.`,
      unknown: false,
    };
  }
  if (a.retrieval === "not_seen") {
    return {
      text: `Your site was not among ${plural(a.seen_urls.length, "the :count source", "the :count sources")} ${engine}'s search returned. Content can't win before the page is found: look at indexing, authority and how the question is worded.`,
      unknown: false,
    };
  }
  return {
    text: `${engine} did not report what its search returned, so found-but-passed-over and never-found can't be told apart here.`,
    unknown: a.retrieval === "unknown",
  };
}

/** The card's text for an answer that cites the site through another page. */
export function otherPageText(a: Answer): string {
  return `${engineName(a.engine)} cites your site through ${listedPages(a.own_cited)}, not this page. If that page is older or says something else, the answer is built on it: update it, link it to this page, or redirect it here.`;
}

/** How Jev's summary is marked: bad for a content gap or a misrepresentation, good for faithful or authority. */
export function judgmentMark(j: Judgment): "good" | "poor" | "" {
  if (j.diagnosis === "content" || j.fidelity === "misrepresented") return "poor";
  if (j.fidelity === "faithful" || j.diagnosis === "authority") return "good";
  return "";
}

/** Whether the coverage is known but spread over several levels. */
export function uncertainCoverage(j: Judgment): boolean {
  return Number.isFinite(j.coverage) && j.coverage >= 0 && j.coverage_confidence < 0.4;
}

/** What the page says to one claim of the answer. */
export function claimWord(relation: string): string {
  if (relation === "supports") return "page agrees";
  if (relation === "contradicts") return "page disagrees";
  return "page silent";
}

/** The history dot: cited this page, cited another page, failed, or none of these. */
export function historyDot(row: Answer): "cited" | "other" | "failed" | "none" {
  if (row.error) return "failed";
  if (row.cited) return row.exact_page ? "cited" : "other";
  return "none";
}

/** The verdict line of one stored probe. */
export function historyLine(row: Answer): string {
  if (row.error) return "failed";
  let line: string;
  if (row.cited && !row.exact_page) line = `other page cited · ${listedPages(row.own_cited)}`;
  else if (row.cited) line = `cited · #${row.position}`;
  else {
    line = row.mentioned ? "mentioned, no link" : "not cited";
    const word = retrievalWord(row.retrieval);
    if (word) line += ` · ${word}`;
  }
  const j = row.judgment;
  const jev = j ? (row.cited ? fidelityWord(j.fidelity) : diagnosisWord(j.diagnosis)) : "";
  if (jev) line += ` · ${jev}`;
  if (!row.cited && row.competitors.length > 0) line += ` · ${row.competitors.slice(0, 2).join(", ")}`;
  return line;
}

/** The results shown while a probe runs: each arrived result in the place of its engine. */
export function arrived(order: readonly string[], shown: readonly CitationResult[], next: CitationResult): CitationResult[] {
  const rank = (engine: string): number => {
    const i = order.indexOf(engine);
    return i < 0 ? order.length : i;
  };
  const out = shown.filter((r) => r.engine !== next.engine);
  out.push(next);
  return out.sort((a, b) => rank(a.engine) - rank(b.engine));
}

/** The share-of-voice line of the section, or null before any answer of the last weeks. */
export function voiceLine(s: ShareOfVoice): string | null {
  if (s.answers === 0) return null;
  const own = s.own_host || "your site";
  const answers = plural(s.answers, "the :count answer", "the :count answers");
  return `${s.share}% of ${answers} of the last ${s.window_days} days cite ${own} (${s.previous_share}% in the ${s.window_days} days before).`;
}

/**
 * What the section says when a probe's answers were shown but not kept in the history (the
 * database was busy or full), with the reason the back end gave; null when they were kept.
 */
export function notSavedNotice(results: readonly Pick<CitationResult, "not_saved">[]): string | null {
  const reason = results.find((r) => r.not_saved)?.not_saved;
  if (!reason) return null;
  return `These answers are shown but were not kept in the page's history — ${reason}. Probe again later to keep them.`;
}
