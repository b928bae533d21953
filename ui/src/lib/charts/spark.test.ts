import { describe, expect, it } from "vitest";
import { sparkline } from "./spark";

describe("sparkline", () => {
  it.each([
    { values: [], tone: "muted", points: "", dot: null },
    { values: [50], tone: "muted", points: "", dot: { x: 60, y: 15 } },
    { values: [0, 100], tone: "good", points: "0,30 120,0", dot: null },
    { values: [80, 40], tone: "poor", points: "0,6 120,18", dot: null },
    { values: [70, 70], tone: "good", points: "0,9 120,9", dot: null },
  ])("draws $values", ({ values, tone, points, dot }) => {
    const s = sparkline(values);
    expect(s.tone).toBe(tone);
    expect(s.points).toBe(points);
    expect(s.dot).toEqual(dot);
  });

  it("scales to the largest value above 100 and below 0", () => {
    expect(sparkline([0, 200, 400]).points).toBe("0,30 60,15 120,0");
    expect(sparkline([-100, 100]).points).toBe("0,30 120,0");
  });

  it("scales a count series to its own peak, so a few visits a day are a shape", () => {
    expect(sparkline([1, 3, 6], 120, 30, true).points).toBe("0,25 60,15 120,0");
    expect(sparkline([0, 0], 120, 30, false, true).points).toBe("0,30 120,30");
    expect(sparkline([1, 3, 6]).points).toBe("0,29.7 60,29.1 120,28.2");
  });

  it("draws counts whose rise or fall is neither good nor bad in one neutral tone", () => {
    expect(sparkline([80, 40], 120, 30, true).tone).toBe("neutral");
    expect(sparkline([0, 100], 120, 30, true).tone).toBe("neutral");
    expect(sparkline([50], 120, 30, true).tone).toBe("muted");
  });

  it("takes another box", () => {
    expect(sparkline([0, 100], 60, 10).points).toBe("0,10 60,0");
  });
});
