import { describe, expect, it } from "vitest";
import { breadcrumb, canvasMeasure, cutToWidth, TITLE_FONT, TITLE_LIMIT } from "./serp";

/** 10 px per character, and 11 px for "W", so widths one pixel apart can be built. */
const measure = (s: string) => Array.from(s).reduce((w, c) => w + (c === "W" ? 11 : 10), 0);

describe("breadcrumb", () => {
  it("shows the host without www and the decoded path", () => {
    const rows = [
      { url: "https://www.example.com/", want: "example.com" },
      { url: "https://www.example.com/blog/caf%C3%A9-guide/?utm_source=x#top", want: "example.com › blog › café-guide" },
      { url: "https://shop.example.com//a//b", want: "shop.example.com › a › b" },
      { url: "https://wwwx.example.com/a", want: "wwwx.example.com › a" },
      { url: "https://example.com/100%25/bad%E0%A4%A", want: "example.com › 100% › bad%E0%A4%A" },
      { url: "not a url", want: "not a url" },
    ];
    for (const row of rows) expect(breadcrumb(row.url), row.url).toBe(row.want);
  });
});

describe("cutting to a pixel width", () => {
  it("keeps a text within the limit whole, the limit itself included", () => {
    const title = "a".repeat(58);
    expect(measure(title)).toBe(TITLE_LIMIT);
    expect(cutToWidth(title, TITLE_LIMIT, measure)).toEqual({ text: title, width: 580, cut: false });
    expect(cutToWidth("", TITLE_LIMIT, measure)).toEqual({ text: "", width: 0, cut: false });
  });

  it("cuts a text one pixel too wide, at a word boundary past 60 % of the prefix", () => {
    // 57 × 10 + 11 = 581 px. The longest prefix whose text + " …" fits is 56 characters; its last
    // space lies at 50, beyond 60 % of 56, so the cut moves back to it.
    const title = `${"a".repeat(50)} bbbbbbW`;
    expect(measure(title)).toBe(581);
    expect(cutToWidth(title, TITLE_LIMIT, measure)).toEqual({ text: `${"a".repeat(50)} …`, width: 581, cut: true });
  });

  it("keeps the fitting prefix when its last space is early or missing", () => {
    const rows = [
      // Last space at 20 of a 56-character prefix: before 60 %, so the word is broken.
      { text: `${"a".repeat(20)} ${"b".repeat(40)}`, want: `${"a".repeat(20)} ${"b".repeat(35)} …` },
      { text: "c".repeat(70), want: `${"c".repeat(56)} …` },
      // The prefix is trimmed before " …" is added.
      { text: `${"d".repeat(55)}      e`, want: `${"d".repeat(55)} …` },
    ];
    for (const row of rows) {
      const got = cutToWidth(row.text, TITLE_LIMIT, measure);
      expect(got.text).toBe(row.want);
      expect(got.cut).toBe(true);
      expect(measure(got.text)).toBeLessThanOrEqual(TITLE_LIMIT);
    }
  });

  it("estimates half the font size per character without a canvas", () => {
    const estimate = canvasMeasure(TITLE_FONT);
    expect(estimate("abcd")).toBe(40);
    expect(estimate("😀")).toBe(10);
  });
});
