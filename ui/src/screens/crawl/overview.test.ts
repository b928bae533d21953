import { describe, expect, it } from "vitest";
import { siteReport } from "../../testing/fixtures";
import { entityLines, pageRows, robotsLine, showsEntities, siteBars, siteTags } from "./overview";

describe("site overview", () => {
  it("tags the scored count only when it is not 0 and differs from the crawled count", () => {
    const rows = [
      { crawled: 10, scored: 8, tag: "8 scored" },
      { crawled: 10, scored: 10, tag: undefined },
      { crawled: 10, scored: 0, tag: undefined },
    ];
    for (const r of rows) {
      const texts = siteTags(siteReport({ pages_crawled: r.crawled, pages_scored: r.scored })).map((t) => t.text);
      expect(texts.find((t) => t.endsWith(" scored"))).toBe(r.tag);
    }
  });

  it("says how long it took, its average and whether it was stopped early", () => {
    expect(siteTags(siteReport({ elapsed_ms: 5400, cancelled: true })).map((t) => t.text)).toEqual([
      "10 pages crawled",
      "8 scored",
      "5.4s",
      "avg score 68",
      "stopped early",
    ]);
    expect(siteTags(siteReport({ pages_crawled: 1, pages_scored: 1 }))[0].text).toBe("1 page crawled");
  });

  it("says when the page limit left found addresses unaudited", () => {
    const rows = [
      { left: 0, discovered: 10, tag: undefined, title: undefined },
      {
        left: 21,
        discovered: 31,
        tag: "page limit reached · 21 not audited",
        title: "The crawl found 31 addresses of the site and stopped auditing at its page limit; raise the limit to take the rest.",
      },
    ];
    for (const r of rows) {
      const tag = siteTags(siteReport({ left_by_limit: r.left, discovered: r.discovered })).find((t) => t.text.startsWith("page limit"));
      expect(tag?.text, String(r.left)).toBe(r.tag);
      expect(tag?.title, String(r.left)).toBe(r.title);
    }
  });

  it("draws all six site categories in order, with no score where the crawl has none", () => {
    expect(siteBars(siteReport()).map((b) => [b.name, b.score])).toEqual([
      ["Meta", 80],
      ["Structure", null],
      ["GEO / AI", null],
      ["Social", 50],
      ["Indexing", null],
      ["International", null],
    ]);
  });

  it("speaks of entities only with several names or pages without one", () => {
    const names = (n: number) => Array.from({ length: n }, (_, i) => ({ value: `Org ${i}`, count: 1, urls: [] }));
    const rows = [
      { names: 1, missing: 0, shown: false, lines: [] },
      {
        names: 3,
        missing: 0,
        shown: true,
        lines: ["This crawl found 3 different names, which reads as 3 weak entities instead of one strong one."],
      },
      { names: 1, missing: 1, shown: true, lines: ["1 scored page declares no Organization at all."] },
      { names: 0, missing: 4, shown: true, lines: ["4 scored pages declare no Organization at all."] },
    ];
    for (const r of rows) {
      const s = siteReport({ entity_names: names(r.names), entity_missing: r.missing });
      expect(showsEntities(s)).toBe(r.shown);
      expect(entityLines(s)).toEqual(r.lines);
    }
  });

  it("counts robots.txt skips", () => {
    expect(robotsLine(siteReport({ robots_skipped: 0 }))).toBe("");
    expect(robotsLine(siteReport({ robots_skipped: 1 }))).toBe("1 URL skipped · robots.txt disallow");
    expect(robotsLine(siteReport({ robots_skipped: 3 }))).toBe("3 URLs skipped · robots.txt disallow");
  });

  it("shows a page by its path, its tallies and a dash for a missing status", () => {
    const [page] = siteReport().pages;
    const rows = pageRows([page, { ...page, id: 0, url: "not a url", status_code: 0, fetched_ok: false }]);
    expect(rows).toEqual([
      { id: 1, url: page.url, path: "/bread/", score: 72, tallies: "12 / 3 / 1", http: "200", fetched: true },
      { id: 0, url: "not a url", path: "not a url", score: 72, tallies: "12 / 3 / 1", http: "—", fetched: false },
    ]);
  });
});
