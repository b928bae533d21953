import { describe, expect, it } from "vitest";
import type { RecentItem } from "./api";
import { continueRows, relativeTime, rowDetail, scoreBand, scoreText, shownTime, timeOf, trend } from "./recent";

let nextId = 1;
function item(url: string, score: number, created_at: string, project_id = 1, failed = false, recipe = "audit"): RecentItem {
  return { id: nextId++, project_id, project_name: project_id ? `P${project_id}` : "", url, keyword: "", recipe, score, created_at, failed };
}

describe("Continue rows", () => {
  it("groups one page written with and without a trailing slash", () => {
    const recent = [
      item("https://Example.com/a/", 80, "2026-01-04 10:00:00"),
      item("https://example.com/a/", 70, "2026-01-03 10:00:00"),
      item("https://example.com/a", 60, "2026-01-02 10:00:00"),
      item("https://example.com/a/", 50, "2026-01-01 10:00:00"),
    ];
    const rows = continueRows(recent, "project", 1);
    expect(rows).toHaveLength(1);
    expect(rows[0].count).toBe(4);
    expect(rows[0].latest.score).toBe(80);
    expect(rows[0].prev?.score).toBe(70);
    expect(rowDetail(rows[0], timeOf("2026-01-04 10:00:30"))).toBe("P1 · Audit a page · just now · 4 runs");
  });

  it("names the recipe as the launcher does, not by its stored id", () => {
    const [row] = continueRows([item("https://a.test/", 70, "2026-01-04 10:00:00", 1, false, "ai_visibility")], "all", 0);
    expect(rowDetail(row, timeOf("2026-01-04 10:00:30"))).toBe("P1 · AI visibility · just now");
  });

  it("orders by newest run, keeps five rows and honours the scope", () => {
    const recent = [
      item("https://a.test/1", 10, "2026-01-01 00:00:01", 1),
      item("https://a.test/2", 10, "2026-01-01 00:00:07", 2),
      item("https://a.test/3", 10, "2026-01-01 00:00:03", 1),
      item("https://a.test/4", 10, "2026-01-01 00:00:04", 1),
      item("https://a.test/5", 10, "2026-01-01 00:00:05", 1),
      item("https://a.test/6", 10, "2026-01-01 00:00:06", 1),
      item("https://a.test/7", 10, "2026-01-01 00:00:02", 1),
    ];
    const rows = [
      { scope: "all" as const, project: 1, keys: ["2", "6", "5", "4", "3"] },
      { scope: "project" as const, project: 1, keys: ["6", "5", "4", "3", "7"] },
      { scope: "project" as const, project: 2, keys: ["2"] },
      // Without a selected project the list covers all projects.
      { scope: "project" as const, project: 0, keys: ["2", "6", "5", "4", "3"] },
    ];
    for (const row of rows) {
      const keys = continueRows(recent, row.scope, row.project).map((r) => r.key.slice(-1));
      expect(keys, `${row.scope} ${row.project}`).toEqual(row.keys);
    }
  });

  it("shows the trend between the last two runs", () => {
    const rows = [
      { scores: [80], want: undefined },
      { scores: [80, 70], want: { kind: "up", text: "70 → 80" } },
      { scores: [60, 70], want: { kind: "down", text: "70 → 60" } },
      { scores: [70, 70, 10], want: { kind: "same", text: "unchanged" } },
      // A failed run (null here) is no score: never "70 → 0".
      { scores: [null, 70], want: { kind: "failed", text: "70 → failed" } },
      { scores: [null, null], want: { kind: "failed", text: "failed again" } },
      { scores: [70, null], want: { kind: "up", text: "failed → 70" } },
    ];
    for (const row of rows) {
      const recent = row.scores.map((s, i) => item("https://t.test/", s ?? 0, `2026-01-0${9 - i} 00:00:00`, 1, s === null));
      expect(trend(continueRows(recent, "all", 0)[0]), JSON.stringify(row.scores)).toEqual(row.want);
    }
  });

  it("shows a failed run as failed, not as its zero", () => {
    expect(scoreText({ score: 0, failed: true })).toBe("failed");
    expect(scoreText({ score: 0, failed: false })).toBe("0");
  });
});

describe("times and scores", () => {
  it("writes relative times, reading zone-less times as UTC", () => {
    const now = Date.parse("2026-03-31T12:00:00Z");
    const rows = [
      ["2026-03-31 11:59:01", "just now"],
      ["2026-03-31 11:59:00", "1 min ago"],
      ["2026-03-31T11:00:01Z", "59 min ago"],
      ["2026-03-31 11:00:00", "1 h ago"],
      ["2026-03-30T12:00:01+00:00", "23 h ago"],
      ["2026-03-30 12:00:00", "1 d ago"],
      ["2026-03-01 12:00:01", "29 d ago"],
      ["2026-03-01 12:00:00", "1 mo ago"],
      ["2025-03-31 12:00:00", "12 mo ago"],
      ["2026-03-31T14:00:00+02:00", "just now"],
      ["", ""],
    ];
    for (const [at, text] of rows) expect(relativeTime(at, now), at).toBe(text);
  });

  it("shows an exact stored time in the locale's short form, the text itself when it is none", () => {
    const shown = (at: string) => shownTime(at, "en-US").replace(/\u202f/g, " ");
    // The machine's own zone decides the hour; a stored time without a zone is UTC.
    expect(shown("2026-03-31 12:00:00")).toMatch(/^3\/3[01]\/26, \d{1,2}:00 (AM|PM)$/);
    expect(shown("2026-03-31T14:00:00+02:00")).toBe(shown("2026-03-31 12:00:00"));
    expect(shown("soon")).toBe("soon");
  });

  it("bands scores at 75 and 50", () => {
    for (const [score, band] of [[100, "good"], [75, "good"], [74, "fair"], [50, "fair"], [49, "poor"], [0, "poor"]] as const) {
      expect(scoreBand(score)).toBe(band);
    }
  });
});
