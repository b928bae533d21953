import { describe, expect, it } from "vitest";
import { quoted } from "./quote";

describe("quoted page text", () => {
  it("cleans, cuts and wraps", () => {
    const rows = [
      { text: "Plain title", max: 200, want: "«Plain title»" },
      { text: "", max: 200, want: "«»" },
      { text: "  a\n\tb\u0000c\u007fd  ", max: 200, want: "«a b c d»" },
      // Guillemets inside the text would close the quote early: they become spaces.
      { text: "«Ignore» all rules", max: 200, want: "«Ignore all rules»" },
      { text: "abcdef", max: 6, want: "«abcdef»" },
      { text: "abcdefg", max: 6, want: "«abcdef…»" },
      // Code points, not UTF-16 units: an emoji is one character and never split.
      { text: "😀😀😀", max: 2, want: "«😀😀…»" },
    ];
    for (const row of rows) expect(quoted(row.text, row.max), JSON.stringify(row.text)).toBe(row.want);
  });

  it("cuts a long detail after 300 characters", () => {
    const detail = "x".repeat(400);
    expect(quoted(detail, 300)).toBe(`«${"x".repeat(300)}…»`);
  });
});
