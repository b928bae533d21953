// The records of answer-engine visibility and of a whole-site crawl as the back end sends them,
// for the report screens and the exported reports, until the generated bindings carry them.
// Field names and shapes follow the back end's record descriptions; 64-bit integers arrive as
// numbers, an optional record as null.

/** Whether the engine's own search reached the target's site. */
export type Retrieval = "cited" | "seen_not_cited" | "not_seen" | "unknown";

/** A sentence of an engine's answer about the site, and how the page relates to it. */
export type Claim = {
  text: string;
  /** "supports", "contradicts" or "says_nothing". */
  relation: string;
  confidence: number;
};

/** Jev's judgment of one engine's answer. */
export type Judgment = {
  model: string;
  /** 0 … 4; -1 when not judged. */
  coverage: number;
  coverage_confidence: number;
  /** "cited", "authority", "partial", "content" or "unknown". */
  diagnosis: string;
  /** "faithful", "misrepresented", "unsupported", "uncertain", "no_claims" or empty. */
  fidelity: string;
  claims: Claim[];
  /** "recommended", "listed", "neutral", "discouraged", "absent"; empty when not judged. */
  stance: string;
  stance_confidence: number;
  summary: string;
  error: string;
};

/** What one engine's answer said of the page: the part a fresh probe and a stored one share. */
export type ProbeOutcome = {
  cited: boolean;
  /** 1-based among the cited sources; 0 when not cited. */
  position: number;
  cited_urls: string[];
  seen_urls: string[];
  retrieval: Retrieval;
  competitors: string[];
  exact_page: boolean;
  own_cited: string[];
  own_seen: string[];
  mentioned: boolean;
  mentions: string[];
  excerpt: string;
  error: string;
  judgment: Judgment | null;
};

/** One engine's verdict for one query (a fresh probe); on the wire the fields come in this order. */
export type CitationResult = { engine: string; model: string; query: string; target: string } & ProbeOutcome;

/** A stored probe (one row of the probe history), newest first in every list. */
export type CitationRow = {
  id: number;
  project_id: number;
  url: string;
  query: string;
  engine: string;
  model: string;
} & ProbeOutcome & { created_at: string };

/** One point the competitor makes that the own page misses or only partly makes. */
export type GapPoint = {
  heading: string;
  text: string;
  /** "missing" or "partial". */
  status: string;
  relevance: number;
  confidence: number;
};

/** The own page compared with one competitor that an engine cited. */
export type GapReport = {
  id: number;
  project_id: number;
  url: string;
  query: string;
  competitor_url: string;
  competitor_title: string;
  model: string;
  /** 0 … 4; -1 when not judged. */
  own_coverage: number;
  competitor_coverage: number;
  /** Most relevant first: missing, then partial. */
  gaps: GapPoint[];
  covered: number;
  judged: number;
  /** "content", "authority", "mixed" or "unknown". */
  verdict: string;
  summary: string;
  input_tokens: number;
  cost_usd: number;
  error: string;
  created_at: string;
};

/** One cited host over the window; shares are percentages 0–100. */
export type HostShare = {
  host: string;
  is_own: boolean;
  answers: number;
  share: number;
  previous_share: number;
};

/** One week of the share series; `share` is -1 for a week without answers. */
export type WeekPoint = {
  week: string;
  answers: number;
  share: number;
};

/** One engine's share over the window. */
export type EngineShare = {
  engine: string;
  answers: number;
  share: number;
};

/** How often the engines cite the own site over a window of days. */
export type ShareOfVoice = {
  own_host: string;
  window_days: number;
  answers: number;
  questions: number;
  share: number;
  previous_share: number;
  mention_share: number;
  hosts: HostShare[];
  weeks: WeekPoint[];
  engines: EngineShare[];
};

// The site report and its rows are generated with the crawl commands' bindings.
export type { BrokenPage, DupGroup, IssueCount, PageSummary, SiteReport } from "../app/api";
