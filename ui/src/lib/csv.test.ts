import { describe, expect, it } from "vitest";
import { csvField } from "./csv";

describe("CSV fields", () => {
  it("quotes what needs quoting and never lets a page's text run as a formula", () => {
    const rows: [string, string][] = [
      ["plain", "plain"],
      ["a, b", '"a, b"'],
      ['say "hi"', '"say ""hi"""'],
      ["two\nlines", '"two\nlines"'],
      ["=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""],
      ["+1 trick", "'+1 trick"],
      ["@SUM(A1)", "'@SUM(A1)"],
      ["-12", "-12"],
      ["", ""],
    ];
    for (const [value, want] of rows) expect(csvField(value), value).toBe(want);
  });
});
