import { describe, expect, it } from "vitest";
import type { Check, LinkStatus, PageReport, ReaderBlock } from "../../lib/api";
import type { DisplayName } from "../../lib/locale";
import { largeReport, pageReport } from "../../testing/fixtures";
import {
  categoryBars,
  checkGroups,
  counters,
  headerTags,
  linkCard,
  redirectedFrom,
  panels,
  readerRows,
  readerSummary,
  resourceView,
  truncationLine,
  verdictText,
} from "./view";

const NAMES: Record<string, string> = { "language:de": "German", "region:AT": "Austria" };
const names: DisplayName = (code, type) => NAMES[`${type}:${code}`];

function check(id: string, category: string, status = "warn"): Check {
  return { id, label: id, status, detail: "", category, weight: 1 };
}

function link(over: Partial<LinkStatus>): LinkStatus {
  return { url: "https://x.test/", status: 0, verdict: "ok", detail: "", final_url: "", ...over };
}

describe("header tags", () => {
  it("names the keyword, the locale and the fetch", () => {
    const rows: { over: Partial<PageReport>; want: { text: string; title?: string; bad?: boolean }[] }[] = [
      {
        over: {
          keyword: " running shoes ",
          locale: "de-AT",
          has_llms_txt: true,
          jsonld_types: ["Product", "Offer"],
          elapsed_ms: 412,
        },
        want: [
          { text: "running shoes" },
          { text: "German (Austria)", title: "Requested with Accept-Language: de-AT" },
          { text: "HTTP 200", bad: false },
          { text: "Redirected from https://www.example.com/bread" },
          { text: "llms.txt ✓" },
          { text: "schema Product, Offer" },
          { text: "412 ms" },
        ],
      },
      {
        // A page that never answered: no status, and the fetch marked bad.
        over: {
          keyword: "",
          fetched_ok: false,
          status_code: 0,
          elapsed_ms: 0,
          locale: "xx",
          url: "https://www.example.com/bread",
          final_url: "https://www.example.com/bread",
        },
        want: [
          { text: "xx", title: "Requested with Accept-Language: xx" },
          { text: "HTTP —", bad: true },
          { text: "llms.txt —" },
          { text: "schema —" },
          { text: "0 ms" },
        ],
      },
    ];
    for (const row of rows) expect(headerTags(pageReport(row.over), names)).toEqual(row.want);
  });

  it("tells the address asked for when the page answered from another", () => {
    const rows: { url: string; final_url: string; want: string | null }[] = [
      { url: "http://a.test/old", final_url: "http://a.test/new", want: "http://a.test/old" },
      { url: "http://a.test", final_url: "http://a.test/", want: null },
      { url: "HTTP://A.test:80/x", final_url: "http://a.test/x", want: null },
      { url: "http://a.test/x", final_url: "", want: null },
    ];
    for (const r of rows) expect(redirectedFrom(r)).toBe(r.want);
  });
});

describe("categories and checks", () => {
  const checks = [
    check("og", "social"),
    check("title", "meta"),
    check("speed", "lab"),
    check("h1", "structure", "pass"),
    check("desc", "meta", "fail"),
  ];

  it("draws a bar per category present, in category order, scored or not", () => {
    const r = pageReport({
      checks,
      category_scores: [
        { category: "structure", score: 90, pass: 1, warn: 0, fail: 0 },
        { category: "meta", score: 40, pass: 0, warn: 1, fail: 1 },
      ],
    });
    expect(categoryBars(r)).toEqual([
      { id: "meta", name: "Meta", score: 40 },
      { id: "structure", name: "Structure", score: 90 },
      { id: "social", name: "Social", score: null },
      { id: "lab", name: "lab", score: null },
    ]);
  });

  it("groups checks under their categories in category order, keeping each check's place", () => {
    const groups = checkGroups(checks).map((g) => [g.name, g.checks.map((c) => c.id)]);
    expect(groups).toEqual([
      ["Meta", ["title", "desc"]],
      ["Structure", ["h1"]],
      ["Social", ["og"]],
      ["lab", ["speed"]],
    ]);
  });

  it("places every check of a large report, in category order", () => {
    const groups = checkGroups(largeReport(300).checks);
    expect(groups.map((g) => g.id)).toEqual(["meta", "structure", "geo", "social", "indexing", "international", "performance"]);
    expect(groups.reduce((n, g) => n + g.checks.length, 0)).toBe(300);
  });

  it("counts words, links, images and H1 headings", () => {
    expect(counters(pageReport({ h1: ["a", "b"] }))).toEqual([
      { label: "Words", value: "640" },
      { label: "Links int / ext", value: "12 / 4" },
      { label: "Images (1 without alt)", value: "3" },
      { label: "H1 tags", value: "2" },
    ]);
  });
});

describe("panels", () => {
  it("leaves the previews out for a page that could not be fetched, and the reader without text", () => {
    const rows = [
      { over: {}, want: { reader: true, preview: true } },
      { over: { fetched_ok: false, error: "The page could not be fetched." }, want: { reader: true, preview: false } },
      { over: { reader: { ...pageReport().reader, blocks: [] } }, want: { reader: false, preview: true } },
    ];
    for (const row of rows) expect(panels(pageReport(row.over))).toEqual(row.want);
  });
});

describe("what the model sees", () => {
  function block(kind: string, in_budget: boolean, is_question = false): ReaderBlock {
    return { kind, text: kind, words: 10, tokens_before: 0, is_question, in_budget };
  }
  const reader = {
    source: "article",
    blocks: [block("h2", true, true), block("p", true), block("p", false), block("li", false)],
    words: 1200,
    boilerplate_words: 300,
    tokens: 1600,
    budget_tokens: 1000,
    budget_block: 2,
    truncated: true,
  };
  const passage = { index: 1, text: "p", words: 10, score: 80, heading: "", strengths: [], gaps: [], in_budget: true };

  it("marks quoted passages, blocks beyond the budget and where the budget ends", () => {
    const rows = readerRows(pageReport({ reader, passages: [passage] }));
    expect(rows.map((r) => [r.heading, r.quoted, r.out, r.budgetBefore])).toEqual([
      [true, false, false, false],
      [false, true, false, false],
      [false, false, true, true],
      [false, false, true, false],
    ]);
    expect(truncationLine(pageReport({ reader }))).toBe("Cut for size — the report keeps the first 4 blocks.");
  });

  it("draws no budget marker and no cut line when everything fits", () => {
    const fits = { ...reader, budget_block: -1, truncated: false };
    expect(readerRows(pageReport({ reader: fits })).some((r) => r.budgetBefore)).toBe(false);
    expect(truncationLine(pageReport({ reader: fits }))).toBe("");
  });

  it("sums the extraction up", () => {
    expect(readerSummary(pageReport({ reader }))).toBe(
      "The main text as an answer engine extracts it: taken from <article>, 1200 words (≈1600 tokens), 300 words " +
        "of navigation, footers and banners discarded. Engines read a budget of roughly 1000 tokens and quote " +
        "passages, not pages. Token counts are estimates (≈4 characters each).",
    );
  });
});

describe("how people see it", () => {
  const image = (l: Partial<LinkStatus>, over: object = {}) => ({
    link: link(l),
    content_type: "image/png",
    format: "png",
    width: 1200,
    height: 600,
    bytes: 0,
    ...over,
  });

  it("tells what the og:image check found", () => {
    const social = { og_title: "", og_description: "", og_image: "https://shop.test/c.png", og_site_name: "", twitter_card: "" };
    const rows = [
      { social: { ...social, og_image: "" }, img: null, want: "No og:image — the card shows no picture", bad: undefined },
      { social, img: null, want: "og:image set, not checked", bad: undefined },
      { social, img: image({ status: 200 }), want: "PNG · 1200×600", bad: undefined },
      { social, img: image({ status: 200 }, { format: "", width: 0 }), want: "image/png · size unknown", bad: undefined },
      { social, img: image({ status: 404, verdict: "dead" }), want: "og:image gone: 404", bad: true },
      { social, img: image({ verdict: "unverified", detail: "timed out" }), want: "og:image not verified: timed out", bad: true },
    ];
    for (const row of rows) {
      const r = pageReport({ social: row.social, resources: { ...pageReport().resources, og_image: row.img } });
      const card = linkCard(r);
      expect(card.line.text, row.want).toBe(row.want);
      expect(card.line.bad, row.want).toBe(row.bad);
      expect(card.imageBad, row.want).toBe(row.bad === true);
    }
  });

  it("falls back from OpenGraph to the page's own texts and shape", () => {
    const card = linkCard(pageReport());
    expect([card.site, card.title, card.description, card.aspect]).toEqual([
      "www.example.com",
      "How to bake sourdough bread",
      "A beginner's guide to sourdough.",
      1.91,
    ]);
    const square = linkCard(
      pageReport({
        title: "",
        social: { og_title: "", og_description: "OG", og_image: "x", og_site_name: "Shop", twitter_card: "" },
        resources: { ...pageReport().resources, og_image: image({ status: 200 }, { width: 500, height: 500 }) },
      }),
    );
    expect([square.site, square.title, square.description, square.aspect]).toEqual(["Shop", "(no title)", "OG", 1]);
  });

  it("shows a verdict as the status, else the detail, else the word", () => {
    expect(verdictText(link({ status: 301, verdict: "redirect" }))).toBe("301");
    expect(verdictText(link({ verdict: "local", detail: "10.0.0.1" }))).toBe("10.0.0.1");
    expect(verdictText(link({ verdict: "local" }))).toBe("local address");
  });

  it("lists the verified resources, or nothing when none was verified", () => {
    expect(resourceView(pageReport())).toBeUndefined();
    const view = resourceView(
      pageReport({
        resources: {
          outbound_total: 12,
          outbound_checked: 10,
          dead: [link({ url: "https://gone.test/", status: 404, verdict: "dead" })],
          unverified: 3,
          insecure: ["http://plain.test/"],
          og_image: null,
          canonical: link({ url: "https://shop.test/a", status: 301, verdict: "redirect", final_url: "https://shop.test/b" }),
          entity: {
            same_as: [link({ url: "https://li.test/acme", verdict: "dead", status: 410 }), link({ url: "https://x.test/acme", status: 200 })],
            wikidata: "Q42",
            found_by_name: true,
            official: ["https://shop.test/"],
            official_matches: true,
            error: "",
          },
        },
      }),
    );
    expect(view?.canonical).toBe("Canonical https://shop.test/a — 301, ends at https://shop.test/b");
    expect(view?.outbound).toEqual({
      summary: "Outbound links 10 of 12 checked, 1 dead, 3 not verified",
      dead: [{ text: "404", url: "https://gone.test/", bad: true }],
      insecure: ["http://plain.test/"],
    });
    expect(view?.entity).toEqual({
      wikidata: { item: "Q42", href: "https://www.wikidata.org/wiki/Q42", byName: true, official: ["https://shop.test/"] },
      sameAs: [
        { text: "410", url: "https://li.test/acme", bad: true },
        { text: "200", url: "https://x.test/acme", bad: false },
      ],
    });
  });
});
