// Test builders of the report records: a plausible fetched page report, one whose page-derived
// texts carry markup payloads, a large one for the screen's performance test, and the probe,
// comparison, share-of-voice and site records around them. Each builder takes overrides.
import type {
  Check,
  CitationRow,
  GapPoint,
  GapReport,
  Judgment,
  PageReport,
  Passage,
  ReaderBlock,
  ShareOfVoice,
  SiteReport,
} from "../lib/api";
import { CATEGORY_ORDER } from "../lib/report/words";

/** A script element, as a page may carry it in any text the analyser copies. */
export const SCRIPT_PAYLOAD = "<script>alert(1)</script>";
/** A text that leaves an attribute and opens an element with an event handler. */
export const ATTRIBUTE_PAYLOAD = '"><img src=x onerror=alert(1)>';

export function check(over: Partial<Check> = {}): Check {
  return { id: "title", label: "Title tag", status: "pass", detail: "", category: "meta", weight: 1, ...over };
}

export function passage(over: Partial<Passage> = {}): Passage {
  return {
    index: 0,
    text: "Sourdough needs a lively starter, flour, water and salt.",
    words: 9,
    score: 80,
    heading: "What do you need?",
    strengths: ["answers directly"],
    gaps: ["add a number"],
    in_budget: true,
    ...over,
  };
}

export function block(over: Partial<ReaderBlock> = {}): ReaderBlock {
  return { kind: "p", text: "A paragraph.", words: 2, tokens_before: 0, is_question: false, in_budget: true, ...over };
}

/** A fetched, analysed page with a few checks in three categories. */
export function pageReport(over: Partial<PageReport> = {}): PageReport {
  return {
    url: "https://www.example.com/bread",
    final_url: "https://www.example.com/bread/",
    keyword: "sourdough bread",
    recipe: "audit",
    locale: "en-GB",
    fetched_ok: true,
    status_code: 200,
    elapsed_ms: 420,
    score: 72,
    grade: "C",
    title: "How to bake sourdough bread",
    meta_description: "A beginner's guide to sourdough.",
    h1: ["Sourdough bread"],
    word_count: 640,
    image_count: 3,
    images_missing_alt: 1,
    internal_links: 12,
    external_links: 4,
    links: [],
    canonical: "",
    outbound: [],
    social: { og_title: "", og_description: "", og_image: "", og_site_name: "", twitter_card: "" },
    resources: {
      outbound_total: 0,
      outbound_checked: 0,
      dead: [],
      unverified: 0,
      insecure: [],
      og_image: null,
      canonical: null,
      entity: null,
    },
    jsonld_types: [],
    hreflang: [],
    qa: [],
    has_llms_txt: false,
    has_robots_txt: true,
    reader: {
      source: "main",
      blocks: [block({ kind: "h1", text: "Sourdough bread" }), block({ tokens_before: 5 })],
      words: 600,
      boilerplate_words: 120,
      tokens: 800,
      budget_tokens: 2000,
      budget_block: -1,
      truncated: false,
    },
    passages: [passage()],
    entity: { org_name: "", org_url: "", same_as: [], has_logo: false, site_name: "" },
    checks: [
      check(),
      check({ id: "description", label: "Meta description", status: "warn", detail: "Too short (31 chars)" }),
      check({ id: "h1", label: "One H1", category: "structure" }),
      check({ id: "llms_txt", label: "llms.txt", status: "fail", detail: "No /llms.txt", category: "geo" }),
    ],
    category_scores: [
      { category: "geo", score: 40, pass: 0, warn: 0, fail: 1 },
      { category: "meta", score: 80, pass: 1, warn: 1, fail: 0 },
      { category: "structure", score: 100, pass: 1, warn: 0, fail: 0 },
    ],
    pass: 2,
    warn: 1,
    fail: 1,
    error: "",
    missing_alt_sources: [],
    ...over,
  };
}

/** A report whose page-derived texts all carry the markup payloads. */
export function hostileReport(): PageReport {
  const both = `${SCRIPT_PAYLOAD} ${ATTRIBUTE_PAYLOAD}`;
  const base = pageReport();
  return {
    ...base,
    url: `https://evil.test/${ATTRIBUTE_PAYLOAD}`,
    final_url: `https://evil.test/?q=${SCRIPT_PAYLOAD}${ATTRIBUTE_PAYLOAD}`,
    keyword: both,
    locale: ATTRIBUTE_PAYLOAD,
    grade: SCRIPT_PAYLOAD,
    title: both,
    meta_description: both,
    h1: [both],
    reader: { ...base.reader, source: SCRIPT_PAYLOAD, blocks: [block({ text: both })] },
    passages: [passage({ text: both, heading: ATTRIBUTE_PAYLOAD, gaps: [SCRIPT_PAYLOAD] })],
    checks: [
      check({ label: SCRIPT_PAYLOAD, detail: both, status: "fail" }),
      check({
        id: ATTRIBUTE_PAYLOAD,
        label: ATTRIBUTE_PAYLOAD,
        detail: both,
        status: ATTRIBUTE_PAYLOAD,
        category: SCRIPT_PAYLOAD,
      }),
    ],
    category_scores: [...base.category_scores, { category: ATTRIBUTE_PAYLOAD, score: 50, pass: 0, warn: 0, fail: 0 }],
  };
}

/**
 * A report with `checks` checks spread over every category (statuses in turn) and a reader view
 * of 200 blocks with the budget drawn after the 150th, for the screen's performance test.
 */
export function largeReport(checks = 300): PageReport {
  const statuses = ["pass", "warn", "fail", "info"];
  const list = Array.from({ length: checks }, (_, i) =>
    check({
      id: `check_${i}`,
      label: `Check number ${i}`,
      status: statuses[i % statuses.length],
      detail: `Detail of check ${i}: ${"words ".repeat(i % 20)}`.trim(),
      category: CATEGORY_ORDER[i % CATEGORY_ORDER.length].id,
    }),
  );
  const blocks = Array.from({ length: 200 }, (_, i) =>
    block({
      kind: i % 10 === 0 ? "h2" : "p",
      text: i % 10 === 0 ? `Section ${i / 10}?` : `Paragraph ${i} of the main text, long enough to read as one.`,
      words: i % 10 === 0 ? 2 : 11,
      tokens_before: i * 15,
      is_question: i % 10 === 0,
      in_budget: i < 150,
    }),
  );
  const count = (s: string) => list.filter((c) => c.status === s).length;
  return pageReport({
    checks: list,
    category_scores: CATEGORY_ORDER.map((c, i) => ({ category: c.id, score: 40 + i * 9, pass: 0, warn: 0, fail: 0 })),
    reader: {
      source: "article",
      blocks,
      words: 2000,
      boilerplate_words: 300,
      tokens: 3000,
      budget_tokens: 2250,
      budget_block: 150,
      truncated: true,
    },
    passages: Array.from({ length: 8 }, (_, i) => passage({ index: i * 10 + 1, score: 90 - i * 5 })),
    pass: count("pass"),
    warn: count("warn"),
    fail: count("fail"),
  });
}

export function judgment(over: Partial<Judgment> = {}): Judgment {
  return {
    model: "jev-latest",
    coverage: 2.5,
    coverage_confidence: 0.8,
    diagnosis: "content",
    fidelity: "",
    claims: [],
    stance: "",
    stance_confidence: 0,
    summary: "",
    error: "",
    ...over,
  };
}

let nextId = 1;

export function citationRow(over: Partial<CitationRow> = {}): CitationRow {
  return {
    id: nextId++,
    project_id: 1,
    url: "https://www.example.com/bread/",
    query: "how to bake sourdough",
    engine: "chatgpt",
    model: "gpt",
    cited: false,
    position: 0,
    cited_urls: [],
    seen_urls: [],
    retrieval: "unknown",
    competitors: [],
    exact_page: false,
    own_cited: [],
    own_seen: [],
    mentioned: false,
    mentions: [],
    excerpt: "",
    error: "",
    judgment: null,
    created_at: "2026-03-01 10:00:00",
    ...over,
  };
}

export function gapPoint(over: Partial<GapPoint> = {}): GapPoint {
  return {
    heading: "",
    text: "They give a feeding schedule.",
    status: "missing",
    relevance: 0.9,
    confidence: 0.8,
    ...over,
  };
}

export function gapReport(over: Partial<GapReport> = {}): GapReport {
  return {
    id: nextId++,
    project_id: 1,
    url: "https://www.example.com/bread/",
    query: "how to bake sourdough",
    competitor_url: "https://www.rival.test/sourdough",
    competitor_title: "Sourdough",
    model: "jev-latest",
    own_coverage: 1.5,
    competitor_coverage: 3.25,
    gaps: [gapPoint()],
    covered: 2,
    judged: 6,
    verdict: "content",
    summary: "They answer the timing question; you do not.",
    input_tokens: 1234,
    cost_usd: 0.0042,
    error: "",
    created_at: "2026-03-01 10:00:00",
    ...over,
  };
}

export function shareOfVoice(over: Partial<ShareOfVoice> = {}): ShareOfVoice {
  return {
    own_host: "example.com",
    window_days: 28,
    answers: 20,
    questions: 4,
    share: 25,
    previous_share: 10,
    mention_share: 0,
    hosts: [
      { host: "rival.test", is_own: false, answers: 8, share: 40, previous_share: 30 },
      { host: "example.com", is_own: true, answers: 5, share: 25, previous_share: 10 },
    ],
    weeks: [],
    engines: [],
    ...over,
  };
}

export function siteReport(over: Partial<SiteReport> = {}): SiteReport {
  return {
    seed: "https://www.example.com/",
    pages_crawled: 10,
    pages_scored: 8,
    avg_score: 68,
    grade: "C",
    total_pass: 120,
    total_warn: 30,
    total_fail: 12,
    category_scores: [
      { category: "social", score: 50, pass: 0, warn: 0, fail: 0 },
      { category: "meta", score: 80, pass: 0, warn: 0, fail: 0 },
    ],
    issue_inventory: [{ id: "description", label: "Meta description", category: "meta", status: "warn", count: 4 }],
    broken_pages: [{ url: "https://www.example.com/gone", status_code: 404 }],
    duplicate_titles: [],
    duplicate_descriptions: [],
    robots_skipped: 0,
    redirects: [],
    discovered: 10,
    left_by_limit: 0,
    pages: [
      {
        id: 1,
        url: "https://www.example.com/bread/",
        score: 72,
        grade: "C",
        pass: 12,
        warn: 3,
        fail: 1,
        status_code: 200,
        fetched_ok: true,
        title: "How to bake sourdough bread",
        description: "A beginner's guide to sourdough.",
        h1: "Sourdough bread",
        words: 820,
        indexable: true,
        canonical: "https://www.example.com/bread/",
        elapsed_ms: 420,
        issues: ["description"],
        depth: 1,
      },
      {
        id: 2,
        url: "https://www.example.com/gone",
        score: 0,
        grade: "F",
        pass: 0,
        warn: 0,
        fail: 0,
        status_code: 404,
        fetched_ok: false,
        title: "Not found",
        description: "",
        h1: "",
        words: 12,
        indexable: false,
        canonical: "",
        elapsed_ms: 95,
        issues: [],
        depth: null,
      },
    ],
    elapsed_ms: 5400,
    error: "",
    cancelled: false,
    entity_names: [],
    entity_missing: 0,
    ...over,
  };
}
