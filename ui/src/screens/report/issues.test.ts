import { describe, expect, it } from "vitest";
import type { Check, LinkStatus } from "../../lib/api";
import { check, pageReport } from "../../testing/fixtures";
import { checkElements, issueGroups, issueSummary, shownElements } from "./issues";

const c = (id: string, category: string, status: string): Check => check({ id, label: id, category, status });

function link(over: Partial<LinkStatus>): LinkStatus {
  return { url: "https://x.test/", status: 0, verdict: "ok", detail: "", final_url: "", ...over };
}

describe("issues first", () => {
  const checks = [
    c("title", "meta", "pass"),
    c("description", "meta", "warn"),
    c("lang", "meta", "info"),
    c("kw_title", "meta", "fail"),
    c("h1", "structure", "pass"),
    c("og", "social", "warn"),
  ];

  it("orders failures, then warnings, then the rest as they came; the switch keeps issues only", () => {
    const rows: { issuesOnly: boolean; want: [string, string[]][] }[] = [
      {
        issuesOnly: false,
        want: [
          ["Meta", ["kw_title", "description", "title", "lang"]],
          ["Structure", ["h1"]],
          ["Social", ["og"]],
        ],
      },
      {
        issuesOnly: true,
        want: [
          ["Meta", ["kw_title", "description"]],
          ["Social", ["og"]],
        ],
      },
    ];
    for (const row of rows) {
      const got = issueGroups(checks, row.issuesOnly).map((g) => [g.name, g.checks.map((x) => x.id)]);
      expect(got, String(row.issuesOnly)).toEqual(row.want);
    }
  });

  it("counts what there is to fix", () => {
    expect(issueSummary(checks)).toBe("1 failing · 2 warnings");
    expect(issueSummary([c("og", "social", "warn")])).toBe("0 failing · 1 warning");
    expect(issueSummary([c("title", "meta", "pass")])).toBe("Nothing to fix");
    expect(issueSummary([])).toBe("");
  });
});

describe("the elements behind a check", () => {
  const dead = [link({ url: "https://gone.test/a", status: 404, verdict: "dead" }), link({ url: "https://gone.test/b", verdict: "dead", detail: "no such host" })];
  const report = pageReport({
    h1: ["One", "Two"],
    image_count: 5,
    images_missing_alt: 3,
    hreflang: [{ hreflang: "de", href: "/de/" }],
    resources: {
      ...pageReport().resources,
      dead,
      insecure: ["http://plain.test/"],
      canonical: link({ url: "https://www.example.com/other", status: 404, verdict: "dead" }),
    },
  });

  it("lists the page's own elements for its issues, and nothing for a pass", () => {
    const rows: { check: Check; want: { text: string; url?: string; bad?: boolean }[] }[] = [
      {
        check: c("outbound_links", "indexing", "warn"),
        want: [
          { text: "404", url: "https://gone.test/a", bad: true },
          { text: "no such host", url: "https://gone.test/b", bad: true },
          { text: "http", url: "http://plain.test/" },
        ],
      },
      { check: c("outbound_links", "indexing", "pass"), want: [] },
      { check: c("canonical_live", "indexing", "fail"), want: [{ text: "404", url: "https://www.example.com/other", bad: true }] },
      { check: c("h1", "structure", "fail"), want: [{ text: "<h1> One" }, { text: "<h1> Two" }] },
      { check: c("alt", "structure", "warn"), want: [{ text: "3 of 5 images have no alt text" }] },
      { check: c("hreflang_absolute", "international", "warn"), want: [{ text: "de", url: "/de/" }] },
      { check: c("og_image_live", "social", "fail"), want: [] },
      { check: c("qa", "geo", "warn"), want: [] },
    ];
    for (const row of rows) expect(checkElements(row.check, report), `${row.check.id} ${row.check.status}`).toEqual(row.want);
  });

  it("lists the sources of the images without alt, as text", () => {
    const sources = ["https://example.com/a.png", "", "data:image/gif;base64,R0lGOD", '"><script>alert(1)</script>'];
    const withSources = pageReport({ image_count: 6, images_missing_alt: 4, missing_alt_sources: sources });
    expect(checkElements(c("alt", "structure", "fail"), withSources)).toEqual([
      { text: "4 of 6 images have no alt text" },
      { text: "<img>", url: "https://example.com/a.png" },
      { text: "<img> without src" },
      { text: "<img>", url: "data:image/gif;base64,R0lGOD" },
      { text: "<img>", url: '"><script>alert(1)</script>' },
    ]);
    expect(checkElements(c("alt", "structure", "pass"), withSources)).toEqual([]);
  });

  it("shows ten and counts the rest", () => {
    const many = Array.from({ length: 13 }, (_, i) => ({ text: String(i) }));
    expect(shownElements(many).shown).toHaveLength(10);
    expect(shownElements(many).more).toBe("and 3 more");
    expect(shownElements(many.slice(0, 10)).more).toBe("");
  });
});
