// The display words of the report screens and the exported reports: fixed tables from an id to
// the word shown, with lookups that show an unknown id as it is. Also the score band, the one
// rule for colouring a 0–100 score. The tables of a back end vocabulary are keyed by its generated
// type, so that a word the back end does not have fails the type check.
import {
  ANSWER_ENGINES,
  type Category,
  type ClusterVerdict,
  type Diagnosis,
  type Fidelity,
  type GapVerdict,
  type LinkVerdict,
  type Retrieval,
  type Stance,
  type Status,
} from "../api";

/** Looks an id up in a table of words; an id the table does not know is shown as it is. */
function lookup(table: Readonly<Partial<Record<string, string>>>, id: string): string {
  return Object.hasOwn(table, id) ? (table[id] ?? id) : id;
}

/** The name an engine id is shown by: its label in the back end's table of engines. */
const ENGINE_NAMES: Readonly<Record<string, string>> = Object.fromEntries(ANSWER_ENGINES.map((e) => [e.id, e.label]));

export function engineName(id: string): string {
  return lookup(ENGINE_NAMES, id);
}

export const STATUS_ICONS: Readonly<Record<Status, string>> = {
  pass: "✓",
  warn: "!",
  fail: "✕",
  info: "i",
};

export function statusIcon(status: string): string {
  return lookup(STATUS_ICONS, status);
}

/** The check categories in the order they are shown, with their names. */
export const CATEGORY_ORDER: readonly { id: Category; name: string }[] = [
  { id: "meta", name: "Meta" },
  { id: "structure", name: "Structure" },
  { id: "geo", name: "GEO / AI" },
  { id: "social", name: "Social" },
  { id: "indexing", name: "Indexing" },
  { id: "international", name: "International" },
  { id: "performance", name: "Performance" },
];

const CATEGORY_NAMES: Readonly<Record<string, string>> = Object.fromEntries(
  CATEGORY_ORDER.map((c) => [c.id, c.name]),
);

export function categoryName(id: string): string {
  return lookup(CATEGORY_NAMES, id);
}

/** How Jev says an answer positions the brand. */
export const STANCE_WORDS: Readonly<Partial<Record<Stance, string>>> = {
  recommended: "recommended",
  listed: "listed as an option",
  neutral: "neutral reference",
  discouraged: "advised against",
};

export function stanceWord(stance: string): string {
  return lookup(STANCE_WORDS, stance);
}

/** Why Jev thinks a page was not cited. */
export const DIAGNOSIS_WORDS: Readonly<Partial<Record<Diagnosis, string>>> = {
  authority: "authority gap",
  partial: "partial answer",
  content: "content gap",
};

export function diagnosisWord(diagnosis: string): string {
  return lookup(DIAGNOSIS_WORDS, diagnosis);
}

/** Whether a citing answer represents the page faithfully. */
export const FIDELITY_WORDS: Readonly<Partial<Record<Fidelity, string>>> = {
  faithful: "faithful",
  misrepresented: "misrepresented",
  unsupported: "unsupported",
  uncertain: "uncertain",
};

export function fidelityWord(fidelity: string): string {
  return lookup(FIDELITY_WORDS, fidelity);
}

/** Whether the engine's own search found the site. */
export const RETRIEVAL_WORDS: Readonly<Partial<Record<Retrieval, string>>> = {
  seen_not_cited: "retrieved",
  not_seen: "not retrieved",
};

export function retrievalWord(retrieval: string): string {
  return lookup(RETRIEVAL_WORDS, retrieval);
}

/** The verdict of a competitor comparison. */
export const VERDICT_WORDS: Readonly<Record<GapVerdict, string>> = {
  content: "content gap",
  authority: "authority gap",
  mixed: "partly content",
  unknown: "not judged",
};

export function verdictWord(verdict: string): string {
  return lookup(VERDICT_WORDS, verdict);
}

/** The sentence for a wording cluster's verdict. */
export const CLUSTER_SENTENCES: Readonly<Record<ClusterVerdict, string>> = {
  stable: "Cited for every wording — visibility that holds.",
  wording: "Cited for some wordings, not others — it depends on how the question is asked.",
  absent: "Not cited for any wording.",
  unknown: "No engine answered.",
};

export function clusterSentence(verdict: string): string {
  return lookup(CLUSTER_SENTENCES, verdict);
}

/** What a checked link did. */
export const LINK_VERDICT_WORDS: Readonly<Record<LinkVerdict, string>> = {
  ok: "answers",
  dead: "gone",
  local: "local address",
  redirect: "redirects",
  unverified: "not verified",
};

export function linkVerdictWord(verdict: string): string {
  return lookup(LINK_VERDICT_WORDS, verdict);
}

export type Band = "good" | "fair" | "poor";

/** A 0–100 score's band: 75 and above good, 50 to 74 fair, below 50 poor. */
export function scoreBand(score: number): Band {
  if (score >= 75) return "good";
  if (score >= 50) return "fair";
  return "poor";
}
