import { describe, expect, it } from "vitest";
import type { CrawlProgress } from "../../lib/api";
import { applyProgress, barPercent, progressFigures, startingProgress } from "./progress";

const ev = (kind: string, url: string, done = 0, total = 0, score = 0, status_code = 200, discovered = 0): CrawlProgress => ({
  kind,
  url,
  done,
  total,
  score,
  status_code,
  discovered,
});

describe("crawl progress", () => {
  it("follows status, page and done payloads in turn", () => {
    const events = [
      ev("status", "Reading sitemap…"),
      ev("page", "https://a.test/", 0, 3),
      ev("done", "https://a.test/", 1, 3, 81),
      ev("page", "https://a.test/b", 1, 3),
      ev("surprise", "ignored", 9, 9),
      ev("done", "https://a.test/b", 2, 3, 40),
    ];
    const p = events.reduce(applyProgress, startingProgress());
    expect(p).toEqual({
      status: "Analyzing https://a.test/b",
      done: 2,
      total: 3,
      pages: [
        { url: "https://a.test/", score: 81 },
        { url: "https://a.test/b", score: 40 },
      ],
      errors: 0,
      discovered: 0,
    });
  });

  it("counts crawled, discovered, queued, errors and pages per second", () => {
    const events = [
      ev("page", "https://a.test/", 0, 5),
      ev("done", "https://a.test/", 1, 5, 81),
      ev("done", "https://a.test/gone", 2, 6, 0, 404),
      ev("done", "https://a.test/down", 3, 6, 0, 0),
      ev("done", "https://a.test/boom", 4, 6, 0, 503),
    ];
    const p = events.reduce(applyProgress, startingProgress());
    const rows: { elapsed: number; want: string[] }[] = [
      { elapsed: 2000, want: ["4", "6", "2", "3", "2.0"] },
      { elapsed: 3000, want: ["4", "6", "2", "3", "1.3"] },
      { elapsed: 0, want: ["4", "6", "2", "3", "0.0"] },
    ];
    for (const row of rows) expect(progressFigures(p, row.elapsed).map((f) => f.value), String(row.elapsed)).toEqual(row.want);
    expect(progressFigures(p, 1000).map((f) => f.label)).toEqual(["Crawled", "Discovered", "Queued", "Errors", "Pages / s"]);
    // Before the crawl knows its total the queue is empty, never negative.
    expect(progressFigures({ ...startingProgress(), done: 2 }, 1000).map((f) => f.value)).toEqual(["2", "2", "0", "0", "2.0"]);
  });

  it("counts every address found as discovered, those beyond the page limit too", () => {
    // A limit of 3 on a site of 7: the bar counts to 3, the finding goes on; a payload without
    // the count (an early status) never lowers it.
    const events = [
      ev("status", "Found 2 URLs to start", 0, 2, 0, 0, 2),
      ev("done", "https://a.test/", 1, 3, 81, 200, 6),
      ev("status", "Following redirect to a.test", 0, 3, 0, 0, 0),
      ev("done", "https://a.test/b", 2, 3, 70, 200, 7),
    ];
    const p = events.reduce(applyProgress, startingProgress());
    expect(progressFigures(p, 1000).map((f) => f.value).slice(0, 3)).toEqual(["2", "7", "1"]);
  });

  it("ends with a full bar when the crawl ends below its page limit", () => {
    const events = [
      ev("status", "Discovering URLs from sitemap…"),
      ev("status", "Found 1 URLs to start", 0, 1),
      ev("page", "https://a.test/", 0, 1),
      ev("done", "https://a.test/", 1, 4, 81),
      ev("page", "https://a.test/b", 1, 4),
      ev("done", "https://a.test/b", 2, 3, 40),
      ev("status", "Crawl complete", 2, 2, 60),
    ];
    const seen = events.map((_, i) => events.slice(0, i + 1).reduce(applyProgress, startingProgress()));
    expect(seen.map((p) => barPercent(p.done, p.total))).toEqual([6, 0, 0, 25, 25, (2 / 3) * 100, 100]);
    expect(seen.at(-1)?.status).toBe("Crawl complete");
    // A stopped crawl: its last status counts what it kept.
    const stopped = applyProgress(seen[4], ev("status", "Crawl stopped", 1, 1, 81));
    expect(barPercent(stopped.done, stopped.total)).toBe(100);
  });

  it("draws a bar of done over total, 6 % before the total is known", () => {
    const rows = [
      { done: 0, total: 0, want: 6 },
      { done: 3, total: 0, want: 6 },
      { done: 1, total: 4, want: 25 },
      { done: 5, total: 4, want: 100 },
    ];
    for (const r of rows) expect(barPercent(r.done, r.total)).toBe(r.want);
  });
});
