import { describe, expect, it } from "vitest";
import type { PageSummary } from "../../lib/api";
import { siteReport } from "../../testing/fixtures";
import {
  COLUMNS,
  countLine,
  csvName,
  filterPages,
  gridRows,
  issuesCsv,
  NO_FILTER,
  nextSort,
  pagesCsv,
  sortPages,
  visibleWindow,
} from "./grid";

const base = siteReport().pages[0];
const page = (over: Partial<PageSummary>): PageSummary => ({ ...base, ...over });

const pages = [
  page({ id: 1, url: "https://s.test/b", score: 70, status_code: 200, title: "Beta", words: 300, issues: ["title"], depth: 1 }),
  page({ id: 2, url: "https://s.test/a", score: 90, status_code: 200, title: "alpha", words: 100, issues: [], depth: 0 }),
  page({ id: 3, url: "https://s.test/gone", score: 0, status_code: 404, title: "Not found", indexable: false, issues: [], depth: 3 }),
  page({ id: 4, url: "https://s.test/moved", score: 70, status_code: 301, title: "Moved", issues: ["title", "h1"], depth: 4 }),
  page({ id: 5, url: "https://s.test/down", score: 0, status_code: 0, title: "", fetched_ok: false, indexable: false, issues: [], depth: null }),
];
const ids = (list: PageSummary[]) => list.map((p) => p.id);
const moved = { url: "https://s.test/old", status_code: 301, target: "https://s.test/a" };

describe("the pages grid", () => {
  it("sorts by a column, either way, keeping crawl order among equals", () => {
    const rows: { by: Parameters<typeof sortPages>[1]; want: number[] }[] = [
      { by: null, want: [1, 2, 3, 4, 5] },
      { by: { key: "score", dir: "asc" }, want: [3, 5, 1, 4, 2] },
      { by: { key: "score", dir: "desc" }, want: [2, 1, 4, 3, 5] },
      { by: { key: "title", dir: "asc" }, want: [5, 2, 1, 4, 3] },
      { by: { key: "url", dir: "asc" }, want: [2, 1, 5, 3, 4] },
      { by: { key: "http", dir: "desc" }, want: [3, 4, 1, 2, 5] },
      // A page of a crawl stored without depths goes after every known depth.
      { by: { key: "depth", dir: "asc" }, want: [2, 1, 3, 4, 5] },
    ];
    for (const row of rows) expect(ids(sortPages(pages, row.by)), JSON.stringify(row.by)).toEqual(row.want);
  });

  it("turns a column round on a second click and starts another one ascending", () => {
    expect(nextSort(null, "score")).toEqual({ key: "score", dir: "asc" });
    expect(nextSort({ key: "score", dir: "asc" }, "score")).toEqual({ key: "score", dir: "desc" });
    expect(nextSort({ key: "score", dir: "desc" }, "score")).toEqual({ key: "score", dir: "asc" });
    expect(nextSort({ key: "score", dir: "desc" }, "words")).toEqual({ key: "words", dir: "asc" });
  });

  it("filters by status class, by words and by an issue of the inventory, together", () => {
    const rows: { f: Partial<typeof NO_FILTER>; want: number[] }[] = [
      { f: {}, want: [1, 2, 3, 4, 5] },
      { f: { status: "ok" }, want: [1, 2] },
      { f: { status: "redirect" }, want: [4] },
      { f: { status: "client" }, want: [3] },
      { f: { status: "server" }, want: [] },
      { f: { status: "failed" }, want: [5] },
      { f: { status: "noindex" }, want: [3, 5] },
      { f: { search: "ALPHA" }, want: [2] },
      { f: { search: "s.test  moved" }, want: [4] },
      { f: { issue: "title" }, want: [1, 4] },
      { f: { issue: "h1", status: "ok" }, want: [] },
      { f: { depth: "0" }, want: [2] },
      { f: { depth: "1" }, want: [1] },
      { f: { depth: "2" }, want: [] },
      { f: { depth: "3+" }, want: [3, 4] },
      { f: { depth: "3+", status: "client" }, want: [3] },
    ];
    for (const row of rows) expect(ids(filterPages(pages, { ...NO_FILTER, ...row.f })), JSON.stringify(row.f)).toEqual(row.want);
  });

  it("counts what is shown", () => {
    expect(countLine(5, 5)).toBe("5 pages");
    expect(countLine(2, 5)).toBe("2 of 5 pages");
    expect(countLine(1, 1)).toBe("1 page");
  });

  it("draws only the rows in view, with room kept for the rest", () => {
    const rows: { args: [number, number, number, number, number]; want: ReturnType<typeof visibleWindow> }[] = [
      { args: [0, 360, 36, 10_000, 8], want: { start: 0, end: 18, before: 0, after: (10_000 - 18) * 36 } },
      { args: [36_000, 360, 36, 10_000, 8], want: { start: 992, end: 1018, before: 992 * 36, after: (10_000 - 1018) * 36 } },
      { args: [360_000, 360, 36, 10_000, 8], want: { start: 9992, end: 10_000, before: 9992 * 36, after: 0 } },
      { args: [-50, 360, 36, 3, 8], want: { start: 0, end: 3, before: 0, after: 0 } },
      { args: [0, 360, 36, 0, 8], want: { start: 0, end: 0, before: 0, after: 0 } },
    ];
    for (const row of rows) expect(visibleWindow(...row.args), JSON.stringify(row.args)).toEqual(row.want);
  });
});

describe("CSV", () => {
  it("writes the pages with every column, one value a cell, and the full address, after a byte order mark", () => {
    const text = pagesCsv(gridRows([pages[1], pages[4]], [moved]));
    expect(text.startsWith("\uFEFFURL,")).toBe(true);
    const [head, row, undated, redirect, end] = text.slice(1).split("\r\n");
    expect(head).toBe("URL,HTTP,Score,Pass,Warn,Fail,Title,Description,H1,Words,Indexable,Canonical,Time (ms),Depth,Redirects to");
    expect(row).toBe(
      "https://s.test/a,200,90,12,3,1,alpha,A beginner's guide to sourdough.,Sourdough bread,100,yes,https://www.example.com/bread/,420,0,",
    );
    // No depth is an empty field, not a dash.
    expect(undated.split(",").at(-2)).toBe("");
    // A redirect has no figures of its own, only its answer and where it ended.
    expect(redirect).toBe("https://s.test/old,301,,,,,,,,,no,,,,https://s.test/a");
    expect(end).toBe("");
  });

  it("gives each address that redirected a row of its own, which the 3xx filter shows", () => {
    const rows = gridRows(pages, [moved]);
    expect(rows.map((r) => r.url)).toEqual([...pages.map((p) => p.url), "https://s.test/old"]);
    expect(filterPages(rows, { ...NO_FILTER, status: "redirect" }).map((r) => r.url)).toEqual(["https://s.test/moved", "https://s.test/old"]);
    // Found by where it leads, too; and without a score it sorts before every page.
    expect(filterPages(rows, { ...NO_FILTER, search: "s.test/a" }).map((r) => r.url)).toEqual(["https://s.test/a", "https://s.test/old"]);
    expect(sortPages(rows, { key: "score", dir: "asc" })[0].url).toBe("https://s.test/old");
    const redirect = rows.at(-1)!;
    expect(COLUMNS.map((c) => c.text(redirect))).toEqual(["/old", "301", "—", "—", "", "", "", "—", "no", "", "—", "—", "/a"]);
    expect(gridRows(pages, [])).toBe(pages);
  });

  it("writes the issues one row per page that has each", () => {
    const text = issuesCsv(
      [
        { id: "title", label: "Title tag", category: "meta", status: "fail", count: 2 },
        { id: "qa", label: "Answer-style headings", category: "geo", status: "warn", count: 0 },
      ],
      pages,
    );
    expect(text.slice(1).split("\r\n")).toEqual([
      "Issue,Status,Category,Pages,URL",
      "Title tag,fail,Meta,2,https://s.test/b",
      "Title tag,fail,Meta,2,https://s.test/moved",
      "Answer-style headings,warn,GEO / AI,0,",
      "",
    ]);
    expect(text.startsWith("\uFEFF")).toBe(true);
  });

  it("names the file after the seed's host", () => {
    expect(csvName("https://www.shop.test/", "pages")).toBe("tavro-mox-www.shop.test-pages.csv");
    expect(csvName("not a url", "issues")).toBe("tavro-mox-site-issues.csv");
  });
});
