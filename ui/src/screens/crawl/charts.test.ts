import { describe, expect, it } from "vitest";
import type { PageSummary } from "../../lib/api";
import { siteReport } from "../../testing/fixtures";
import { columnChart, LABEL_ROOM, VALUE_ROOM } from "../../lib/charts/columns";
import { NO_ANSWER, scoreDistribution, statusCodes } from "./charts";

const base = siteReport().pages[0];
const page = (over: Partial<PageSummary>): PageSummary => ({ ...base, ...over });
const site = siteReport({
  pages: [
    page({ score: 0 }),
    page({ score: 9 }),
    page({ score: 55 }),
    page({ score: 100 }),
    page({ score: 95, status_code: 301 }),
    page({ score: 0, status_code: 404 }),
    page({ score: 0, status_code: 0, fetched_ok: false }),
    page({ score: 0, status_code: 500 }),
  ],
  redirects: [
    { url: "https://www.example.com/old", status_code: 301, target: "https://www.example.com/bread/" },
    { url: "https://www.example.com/tmp", status_code: 302, target: "https://www.example.com/bread/" },
  ],
});

describe("the crawl's charts", () => {
  it("spreads the scored pages over ten bands, leaving error pages out", () => {
    const rows = scoreDistribution(site);
    expect(rows.map((r) => r.label)).toEqual(["0–9", "10–19", "20–29", "30–39", "40–49", "50–59", "60–69", "70–79", "80–89", "90–100"]);
    expect(rows.map((r) => r.value)).toEqual([2, 0, 0, 0, 0, 1, 0, 0, 0, 2]);
    expect(rows.map((r) => r.tone)).toEqual(["poor", "poor", "poor", "poor", "poor", "fair", "fair", "fair", "good", "good"]);
  });

  it("counts each status code, the redirects' own among them, in order, with the pages no server answered last", () => {
    expect(statusCodes(site)).toEqual([
      { label: "200", value: 4, tone: "good" },
      { label: "301", value: 2, tone: "fair" },
      { label: "302", value: 1, tone: "fair" },
      { label: "404", value: 1, tone: "poor" },
      { label: "500", value: 1, tone: "poor" },
      { label: NO_ANSWER, value: 1, tone: "poor" },
    ]);
    expect(statusCodes(siteReport({ pages: [], redirects: [] }))).toEqual([]);
  });

  it("draws each column against the largest, a small value still seen, and reads every value", () => {
    const chart = columnChart(
      [
        { label: "a", value: 1000, tone: "good" },
        { label: "b", value: 1, tone: "poor" },
        { label: "c", value: 0, tone: "fair" },
      ],
      100,
      40,
      10,
    );
    expect(chart.width).toBe(150);
    expect(chart.base).toBe(VALUE_ROOM + 100);
    expect(chart.height).toBe(VALUE_ROOM + 100 + LABEL_ROOM);
    expect(chart.bars.map((b) => b.height)).toEqual([100, 2, 0]);
    expect(chart.bars.map((b) => b.x)).toEqual([5, 55, 105]);
    expect(chart.bars[0].y).toBe(VALUE_ROOM);
    expect(chart.summary).toBe("a: 1000; b: 1; c: 0");
    expect(columnChart([{ label: "z", value: 0, tone: "muted" }]).bars[0].height).toBe(0);
  });
});
