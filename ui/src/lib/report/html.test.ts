import { describe, expect, it } from "vitest";
import {
  ATTRIBUTE_PAYLOAD,
  check,
  citationRow,
  gapPoint,
  gapReport,
  hostileReport,
  judgment,
  pageReport,
  SCRIPT_PAYLOAD,
  shareOfVoice,
  siteReport,
} from "../../testing/fixtures";
import { escapeHtml, pagePath, pageReportHtml, siteReportHtml } from "./html";
import type { CitationRow, GapReport } from "../api";

const now = new Date(2026, 2, 4, 9, 5);

function pageHtml(over: { agency?: string; probes?: CitationRow[]; comparisons?: GapReport[] } = {}, report = pageReport()) {
  return pageReportHtml({ report, agency: "", probes: [], comparisons: [], now, ...over });
}

function siteHtml(over: Partial<Parameters<typeof siteReportHtml>[0]> = {}) {
  return siteReportHtml({ site: siteReport(), agency: "", share: null, probes: [], comparisons: [], now, ...over });
}

/** The document's text: tags removed, entities decoded, white space folded. */
function text(html: string): string {
  return html
    .replace(/<style>[\s\S]*?<\/style>/, "")
    .replace(/<[^>]*>/g, " ")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&amp;/g, "&")
    .replace(/\s+/g, " ");
}

const TAGS = new Set(["html", "head", "meta", "title", "style", "body", "div", "header", "footer", "section", "h1", "h2", "h3", "p", "b", "span", "i", "table", "tr", "th", "td"]);
const ATTRIBUTES = new Set(["lang", "charset", "http-equiv", "content", "class", "style"]);

/** Every tag of the document, with its attribute names, as a browser would read them. */
function tags(html: string): { name: string; attributes: string[] }[] {
  const out: { name: string; attributes: string[] }[] = [];
  for (const m of html.matchAll(/<(\/?)([a-zA-Z][^\s/>]*)([^>]*)>/g)) {
    const attributes = [...m[3].matchAll(/([^\s=]+)(?:="[^"]*")?/g)].map((a) => a[1].toLowerCase());
    out.push({ name: m[2].toLowerCase(), attributes });
  }
  return out;
}

describe("escaping", () => {
  it("escapes the four characters", () => {
    expect(escapeHtml(`a & b < c > d "e" 'f'`)).toBe("a &amp; b &lt; c &gt; d &quot;e&quot; 'f'");
  });
});

describe("a page's path", () => {
  it("is the path and query without utm_ parameters, read off plain addresses as a parser would", () => {
    const rows: [string, string][] = [
      ["https://s.test", "/"],
      ["https://s.test/", "/"],
      ["https://s.test/a/b-c_d~e/", "/a/b-c_d~e/"],
      ["https://s.test/caf%C3%A9", "/caf%C3%A9"],
      ["https://s.test/a/../b", "/b"],
      ["https://s.test/a/%2E%2e/b", "/b"],
      ["https://s.test/a/./b", "/a/b"],
      ["https://s.test/a b", "/a%20b"],
      ["https://s.test/café", "/caf%C3%A9"],
      ["https://s.test/a\\b", "/a/b"],
      ["https://s.test:8443/x", "/x"],
      ["https://s.test/p?utm_source=n&id=3#top", "/p?id=3"],
      ["https://s.test/p#top", "/p"],
      ["not an address", "not an address"],
    ];
    for (const [url, path] of rows) expect(pagePath(url), url).toBe(path);
  });
});

describe("markup from the page stays text", () => {
  const hostileProbe = citationRow({
    url: `https://evil.test/${ATTRIBUTE_PAYLOAD}`,
    query: SCRIPT_PAYLOAD,
    engine: ATTRIBUTE_PAYLOAD,
    cited: true,
    exact_page: false,
    own_cited: [`https://evil.test/${SCRIPT_PAYLOAD}`],
    competitors: [ATTRIBUTE_PAYLOAD],
    created_at: SCRIPT_PAYLOAD,
    judgment: judgment({ fidelity: ATTRIBUTE_PAYLOAD, stance: SCRIPT_PAYLOAD }),
  });
  const hostileGap = gapReport({
    url: `https://evil.test/${ATTRIBUTE_PAYLOAD}`,
    query: SCRIPT_PAYLOAD,
    competitor_url: ATTRIBUTE_PAYLOAD,
    summary: SCRIPT_PAYLOAD,
    gaps: [gapPoint({ heading: ATTRIBUTE_PAYLOAD, text: SCRIPT_PAYLOAD })],
  });
  const documents = [
    {
      name: "page report",
      html: pageReportHtml({ report: hostileReport(), agency: SCRIPT_PAYLOAD, probes: [hostileProbe], comparisons: [hostileGap], now }),
    },
    {
      name: "site report",
      html: siteReportHtml({
        site: siteReport({
          seed: ATTRIBUTE_PAYLOAD,
          grade: SCRIPT_PAYLOAD,
          category_scores: [{ category: SCRIPT_PAYLOAD, score: 50, pass: 0, warn: 0, fail: 0 }],
          issue_inventory: [{ id: "x", label: SCRIPT_PAYLOAD, category: ATTRIBUTE_PAYLOAD, status: ATTRIBUTE_PAYLOAD, count: 1 }],
          broken_pages: [{ url: SCRIPT_PAYLOAD, status_code: 500 }],
          duplicate_titles: [{ value: ATTRIBUTE_PAYLOAD, count: 2, urls: [] }],
          duplicate_descriptions: [{ value: SCRIPT_PAYLOAD, count: 2, urls: [] }],
          entity_names: [
            { value: SCRIPT_PAYLOAD, count: 1, urls: [] },
            { value: ATTRIBUTE_PAYLOAD, count: 1, urls: [] },
          ],
          pages: [{ ...siteReport().pages[0], url: `https://evil.test/${SCRIPT_PAYLOAD}`, grade: SCRIPT_PAYLOAD }],
        }),
        agency: ATTRIBUTE_PAYLOAD,
        share: shareOfVoice({
          own_host: SCRIPT_PAYLOAD,
          engines: [{ engine: ATTRIBUTE_PAYLOAD, answers: 1, share: 5 }],
          hosts: [{ host: ATTRIBUTE_PAYLOAD, is_own: true, answers: 1, share: 5, previous_share: 0 }],
        }),
        probes: [hostileProbe],
        comparisons: [hostileGap],
        now,
      }),
    },
  ];

  it("contains no script, handler or element the report does not build", () => {
    for (const doc of documents) {
      expect(doc.html, doc.name).not.toMatch(/<script/i);
      expect(doc.html, doc.name).not.toMatch(/<img/i);
      for (const tag of tags(doc.html)) {
        expect(TAGS.has(tag.name), `${doc.name}: <${tag.name}>`).toBe(true);
        for (const a of tag.attributes) expect(ATTRIBUTES.has(a), `${doc.name}: <${tag.name} ${a}>`).toBe(true);
      }
      // Once decoded, the payloads read as the texts they were.
      expect(text(doc.html), doc.name).toContain(SCRIPT_PAYLOAD);
      expect(text(doc.html), doc.name).toContain(ATTRIBUTE_PAYLOAD);
    }
  });

  it("forbids scripts in its own policy", () => {
    for (const doc of documents) {
      expect(doc.html).toContain(`<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">`);
    }
  });
});

describe("page report", () => {
  it("titles the document by the agency or the default", () => {
    const rows = [
      { agency: "", want: "SEO / GEO Report — https://www.example.com/bread/" },
      { agency: "   ", want: "SEO / GEO Report — https://www.example.com/bread/" },
      { agency: " Crumb & Co ", want: "Crumb &amp; Co — https://www.example.com/bread/" },
    ];
    for (const row of rows) {
      const html = pageHtml({ agency: row.agency });
      expect(html).toContain(`<title>${row.want}</title>`);
      expect(html).toMatch(/<span>[^<]+<\/span><span>Powered by Tavro Mox<\/span><\/footer>/);
    }
  });

  it("shows the head, hero, categories in order, passages and findings", () => {
    const t = text(pageHtml());
    const inOrder = [
      "SEO & GEO Optimization Report",
      "https://www.example.com/bread/",
      "Keyword: sourdough bread",
      "Market: English (United Kingdom)",
      "Generated 2026-03-04 09:05",
      "72 Grade C",
      "2 Pass 1 Warn 1 Fail 640 Words",
      "Category scores Meta 80 Structure 100 GEO / AI 40",
      "Most quotable passages Main text as an answer engine extracts it: 600 words (≈800 tokens) from <main>, 120 words of navigation and footers discarded.",
      "80 What do you need? Sourdough needs a lively starter, flour, water and salt. To improve: add a number",
      "Findings Meta PASS Title tag WARN Meta description Too short (31 chars) Structure PASS One H1 GEO / AI FAIL llms.txt No /llms.txt",
    ];
    let at = 0;
    for (const part of inOrder) {
      const found = t.indexOf(part, at);
      expect(found, part).toBeGreaterThanOrEqual(0);
      at = found + part.length;
    }
    expect(t).not.toContain("AI visibility");
  });

  it("leaves out what the report does not have", () => {
    const t = text(pageHtml({}, pageReport({ keyword: " ", locale: "", passages: [], checks: [check({ category: "social" })] })));
    expect(t).not.toMatch(/Keyword:|Market:|Most quotable passages/);
    // A category with checks but no score shows a dash.
    expect(t).toContain("Social —");
  });
});

describe("AI visibility", () => {
  it("keeps the newest usable probe per page, question and engine", () => {
    const probes = [
      citationRow({ engine: "claude", error: "timed out", created_at: "2026-03-05 08:00:00" }),
      citationRow({ engine: "chatgpt", cited: true, exact_page: true, position: 2, created_at: "2026-03-04 08:00:00" }),
      citationRow({ engine: "chatgpt", created_at: "2026-03-01 08:00:00" }),
      citationRow({ engine: "claude", retrieval: "not_seen", competitors: ["a.test", "b.test", "c.test", "d.test"] }),
      citationRow({ engine: "gemini", cited: true, own_cited: ["https://www.example.com/old?utm_source=x&id=1", "https://www.example.com/b", "https://www.example.com/c"] }),
      citationRow({ engine: "perplexity", mentioned: true, retrieval: "seen_not_cited" }),
      citationRow({ engine: "chatgpt", query: "other question", retrieval: "seen_not_cited" }),
    ];
    const t = text(pageHtml({ probes }));
    expect(t).toContain(
      "AI visibility Cited in 2 of the 5 most recent answers (one per question and engine). In 1 of them the " +
        "answer cites another page on the site, not this one. Each answer is one sample of a system that varies from run to run.",
    );
    const verdicts = [
      "ChatGPT 2026-03-04 how to bake sourdough Cited (#2)",
      "Claude 2026-03-01 how to bake sourdough Cited instead: a.test, b.test, c.test Not retrieved",
      "Gemini 2026-03-01 how to bake sourdough Other page cited (/old?id=1, /b)",
      "Perplexity 2026-03-01 how to bake sourdough Mentioned, no link",
      "ChatGPT 2026-03-01 other question Retrieved, not cited",
    ];
    for (const v of verdicts) expect(t).toContain(v);
    expect(t).not.toContain("2026-03-05");
  });

  it("writes the Jev judgement", () => {
    const rows = [
      { j: judgment({ coverage: 2.25, diagnosis: "authority", stance: "listed" }), cited: false, want: "Jev: answers the question 2.3/4 · authority gap · listed as an option" },
      { j: judgment({ coverage: -1, fidelity: "faithful", stance: "absent" }), cited: true, want: "Jev: faithful" },
      { j: judgment({ coverage: 3, fidelity: "", diagnosis: "content" }), cited: true, want: "Jev: answers the question 3.0/4 Cited" },
    ];
    for (const row of rows) {
      const probe = citationRow({ judgment: row.j, cited: row.cited, exact_page: row.cited, position: 1 });
      expect(text(pageHtml({ probes: [probe] }))).toContain(row.want);
    }
  });

  it("shows usable comparisons with their verdict, coverage and first five gaps", () => {
    const gaps = Array.from({ length: 7 }, (_, i) => gapPoint({ heading: i === 0 ? "Timing" : "", text: `Gap ${i}`, status: i === 1 ? "partial" : "missing" }));
    const comparisons = [gapReport({ gaps }), gapReport({ error: "the page did not answer", query: "failed one" })];
    const t = text(pageHtml({ comparisons }));
    expect(t).toContain(
      "AI visibility Why rival.test, not you: “how to bake sourdough” Content gap: they answer more of the question " +
        "Answers the question: you 1.5/4, them 3.3/4. They answer the timing question; you do not. " +
        "MISSING Timing Gap 0 PARTIAL Gap 1 MISSING Gap 2 MISSING Gap 3 MISSING Gap 4",
    );
    expect(t).not.toMatch(/Gap 5|failed one|Cited in/);
    const rows = [
      { over: { verdict: "authority" }, want: "Authority gap: you answer as well, they are trusted more Answers" },
      { over: { verdict: "mixed", own_coverage: -1 }, want: "Partly content They answer" },
      { over: { verdict: "unknown" }, want: "Not judged Answers" },
    ];
    for (const row of rows) expect(text(pageHtml({ comparisons: [gapReport(row.over)] }))).toContain(row.want);
  });
});

describe("site report", () => {
  it("titles the document by the agency or the default", () => {
    expect(siteHtml()).toContain("<title>SEO / GEO Site Report — https://www.example.com/</title>");
    expect(siteHtml({ agency: "Crumb" })).toContain("<title>Crumb — https://www.example.com/</title>");
  });

  it("shows the crawl's sections", () => {
    const t = text(
      siteHtml({
        site: siteReport({
          duplicate_titles: [{ value: "Home", count: 3, urls: [] }],
          duplicate_descriptions: [{ value: "Welcome", count: 2, urls: [] }],
          entity_names: [
            { value: "Crumb Ltd", count: 6, urls: [] },
            { value: "Crumb", count: 1, urls: [] },
          ],
          entity_missing: 1,
        }),
      }),
    );
    const parts = [
      "Whole-site SEO & GEO Report https://www.example.com/ 10 pages (8 scored) · Generated 2026-03-04 09:05",
      "68 Grade C 10 Pages 120 Pass 30 Warn 12 Fail",
      "Category scores (site average) Meta 80 Social 50",
      "Issue inventory Issue Category Pages Meta description Meta 4×",
      "Broken pages (1) https://www.example.com/gone 404",
      "Duplicate content 3× title Home 2× description Welcome",
      "Entity consistency The site names its organisation 2 different ways in JSON-LD. 1 page declares no Organization. 6× name Crumb Ltd 1× name Crumb",
      "Pages URL Score P / W / F HTTP /bread/ 72 12 / 3 / 1 200 /gone 0 0 / 0 / 0 404",
    ];
    let at = 0;
    for (const part of parts) {
      const found = t.indexOf(part, at);
      expect(found, part).toBeGreaterThanOrEqual(0);
      at = found + part.length;
    }
  });

  it("leaves out empty sections and marks the scored count only when it differs", () => {
    const rows = [
      { scored: 10, want: "10 pages · Generated" },
      { scored: 0, want: "10 pages · Generated" },
      { scored: 8, want: "10 pages (8 scored) · Generated" },
    ];
    for (const row of rows) expect(text(siteHtml({ site: siteReport({ pages_scored: row.scored }) }))).toContain(row.want);
    const t = text(siteHtml({ site: siteReport({ issue_inventory: [], broken_pages: [], entity_names: [{ value: "One", count: 9, urls: [] }] }) }));
    expect(t).toContain("Issue inventory No issues found 🎉");
    expect(t).not.toMatch(/Broken pages|Duplicate content|Entity consistency|AI share of voice|AI visibility/);
  });

  it("writes the share of voice", () => {
    const hosts = Array.from({ length: 9 }, (_, i) => ({ host: `h${i}.test`, is_own: i === 1, answers: 9 - i, share: 45 - i * 5, previous_share: 0 }));
    const rows = [
      {
        share: shareOfVoice(),
        want: "AI share of voice In the last 28 days, 25 % of 20 answers to 4 questions cite example.com (10 % the 28 days before).",
      },
      {
        share: shareOfVoice({
          previous_share: 0,
          mention_share: 12.6,
          engines: [
            { engine: "chatgpt", answers: 10, share: 30 },
            { engine: "claude", answers: 10, share: 20.4 },
          ],
          hosts,
        }),
        want:
          "(0 % the 28 days before). Another 13 % name the brand without a link. By engine: ChatGPT 30 % · Claude 20 %. " +
          "Cited site Answers Share h0.test 9 45 % h1.test (you) 8 40 %",
      },
    ];
    for (const row of rows) expect(text(siteHtml({ share: row.share }))).toContain(row.want);
    const html = siteHtml({ share: rows[1].share });
    expect(html).toContain("<b>h1.test (you)</b>");
    expect(html).toContain("background:#ff3e00");
    expect(html).toContain("h7.test");
    expect(html).not.toContain("h8.test");
    expect(text(siteHtml({ share: shareOfVoice({ answers: 0 }) }))).not.toContain("AI share of voice");
  });

  it("writes the AI visibility in its site form", () => {
    const probes = [
      citationRow({ url: "https://www.example.com/a", cited: true, exact_page: true, position: 1 }),
      citationRow({ url: "https://www.example.com/b" }),
    ];
    const t = text(siteHtml({ probes, comparisons: [gapReport({ url: "https://www.example.com/a?utm_medium=x" })] }));
    expect(t).toContain("Cited in 1 of the 2 most recent answers (one per page, question and engine). Each answer");
    expect(t).toContain("ChatGPT 2026-03-01 /a how to bake sourdough Cited (#1)");
    expect(t).toContain("Why rival.test, not you: “how to bake sourdough” · /a Content gap");
  });
});
