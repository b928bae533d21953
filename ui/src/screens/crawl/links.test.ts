import { describe, expect, it } from "vitest";
import type { LinkPlan, LinkSuggestion, PageOutcome } from "../../lib/api";
import { ATTRIBUTE_PAYLOAD, SCRIPT_PAYLOAD } from "../../testing/fixtures";
import { bySource, confidence, planMarkdown, planSummary } from "./links";

function suggestion(over: Partial<LinkSuggestion> = {}): LinkSuggestion {
  return {
    source_page_id: 1,
    source_url: "https://a.test/bread",
    source_title: "Bread",
    target_url: "https://a.test/flour",
    target_title: "Flour",
    anchor: "good flour",
    link_confidence: 0.834,
    anchor_confidence: 0.615,
    evidence: ["flour"],
    ...over,
  };
}

function outcome(over: Partial<PageOutcome> = {}): PageOutcome {
  return { page_id: 3, url: "https://a.test/about", title: "About", candidates: 2, suggested: 0, status: "nothing_fits", error: "", ...over };
}

function plan(over: Partial<LinkPlan> = {}): LinkPlan {
  return {
    id: 1,
    project_id: 1,
    crawl_id: 7,
    model: "jev-latest",
    pages: 5,
    pages_with_links: 2,
    pages_nothing_fits: 1,
    pages_no_candidates: 1,
    pages_failed: 0,
    suggestions: [],
    outcomes: [],
    input_tokens: 12345,
    cost_usd: 0.0417,
    elapsed_ms: 8260,
    created_at: "2026-03-01 10:00:00",
    ...over,
  };
}

describe("internal-link plan", () => {
  it("copies a plan without suggestions as the heading and the pages where nothing fits", () => {
    const p = plan({ outcomes: [outcome(), outcome({ url: "https://a.test/contact" }), outcome({ status: "suggested" })] });
    expect(planMarkdown("https://a.test/", p)).toBe(
      "# Internal links — https://a.test/\n\n## Nothing fits (2)\n- https://a.test/about\n- https://a.test/contact\n",
    );
  });

  it("copies suggestions grouped by source page in first appearance order", () => {
    const p = plan({
      suggestions: [
        suggestion(),
        suggestion({ source_url: "https://a.test/cake", source_title: "Cake", target_url: "https://a.test/eggs", target_title: "Eggs" }),
        suggestion({ anchor: "", anchor_confidence: -1, target_url: "https://a.test/yeast", target_title: "Yeast" }),
      ],
    });
    expect(bySource(p).map((g) => [g.url, g.suggestions.length])).toEqual([
      ["https://a.test/bread", 2],
      ["https://a.test/cake", 1],
    ]);
    expect(planMarkdown("https://a.test/", p).split("\n")).toEqual([
      "# Internal links — https://a.test/",
      "",
      "## Bread",
      "https://a.test/bread",
      "",
      "- Link «good flour» → https://a.test/flour (Flour)",
      "- Add a sentence linking to https://a.test/yeast (Yeast) — no natural anchor in the copy",
      "",
      "## Cake",
      "https://a.test/cake",
      "",
      "- Link «good flour» → https://a.test/eggs (Eggs)",
      "",
    ]);
  });

  it("escapes the titles and anchors that come from audited pages, and keeps the URLs", () => {
    const p = plan({
      suggestions: [
        suggestion({ source_title: `${SCRIPT_PAYLOAD}\n# Injected`, target_title: ATTRIBUTE_PAYLOAD, anchor: "[x](javascript:alert(1))" }),
        suggestion({ anchor: "", target_title: "`code` <b>" }),
      ],
    });
    const markdown = planMarkdown("https://a.test/", p);
    expect(markdown).not.toMatch(/<script|<img|<b>/);
    expect(markdown.split("\n")).toEqual([
      "# Internal links — https://a.test/",
      "",
      "## &lt;script>alert(1)&lt;/script> # Injected",
      "https://a.test/bread",
      "",
      '- Link «\\[x\\](javascript:alert(1))» → https://a.test/flour (">&lt;img src=x onerror=alert(1)>)',
      "- Add a sentence linking to https://a.test/flour (\\`code\\` &lt;b>) — no natural anchor in the copy",
      "",
    ]);
  });

  it("writes crawled URLs that hold Markdown or controls so that they stay one plain address", () => {
    const hostile = "https://a.test/[x](javascript:alert(1))";
    const p = plan({
      suggestions: [
        suggestion({ source_url: "https://a.test/\u001b]0;owned\u0007", source_title: "", target_url: hostile }),
        suggestion({ source_url: "https://a.test/\u001b]0;owned\u0007", source_title: "", target_url: "https://a.test/a b\nc", anchor: "" }),
      ],
      outcomes: [outcome({ url: "https://a.test/<img src=x>`x`" })],
    });
    const markdown = planMarkdown("https://a.test/\u009b2J", p);
    expect(markdown).not.toMatch(/[\u0000-\u0009\u000b-\u001f\u007f-\u009f]|\]\(|<img|`/u);
    expect(markdown.split("\n")).toEqual([
      "# Internal links — https://a.test/%C2%9B2J",
      "",
      "## /%1B\\]0;owned",
      "https://a.test/%1B%5D0;owned%07",
      "",
      "- Link «good flour» → https://a.test/%5Bx%5D%28javascript:alert%281%29%29 (Flour)",
      "- Add a sentence linking to https://a.test/a%20b%0Ac (Flour) — no natural anchor in the copy",
      "",
      "## Nothing fits (1)",
      "- https://a.test/%3Cimg%20src=x%3E%60x%60",
      "",
    ]);
  });

  it("shows the confidence of the link, and of the phrase when there is one", () => {
    expect(confidence(suggestion())).toEqual({
      text: "83 % · 62 %",
      title: "Jev's probability that the link serves the reader, and that the phrase works as link text",
    });
    expect(confidence(suggestion({ anchor: " ", anchor_confidence: -1 }))).toEqual({
      text: "83 %",
      title: "Jev's probability that the link serves the reader",
    });
  });

  it("sums the plan up, naming failures only when there are some", () => {
    const p = plan({ suggestions: [suggestion(), suggestion()] });
    expect(planSummary(p, "en-US")).toEqual([
      "5 pages",
      "2 links proposed on 2 pages",
      "1 nothing fits",
      "1 no candidates",
      "12,345 tokens ≈ $0.042 · 8.3 s · 2026-03-01 10:00:00",
    ]);
    expect(planSummary(plan({ pages_failed: 2 }), "en-US")).toContain("2 failed");
  });
});
