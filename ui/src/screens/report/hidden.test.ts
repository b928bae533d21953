import { describe, expect, it } from "vitest";
import { countHidden, hiddenKind, markerLabel, pieces, rows, textLines } from "./hidden";

// The same characters as the back end's table (tests/fixes/hidden_text_test.cpp).
const KINDS: [number, ReturnType<typeof hiddenKind>][] = [
  [0x09, null],
  [0x0a, null],
  [0x20, null],
  [0x41, null],
  [0x00, "control"],
  [0x0d, "control"],
  [0x1b, "control"],
  [0x7f, "control"],
  [0x85, "control"],
  [0xad, "invisible"],
  [0x061c, "direction"],
  [0x200b, "invisible"],
  [0x200d, "invisible"],
  [0x200e, "direction"],
  [0x200f, "direction"],
  [0x2028, "line_break"],
  [0x2029, "line_break"],
  [0x202a, "direction"],
  [0x202e, "direction"],
  [0x202f, null],
  [0x2060, "invisible"],
  [0x2066, "direction"],
  [0x2069, "direction"],
  [0xfeff, "invisible"],
  [0xe0041, "invisible"],
  [0x05d0, null],
  [0x1f600, null],
];

describe("hidden characters", () => {
  it("are known by kind, the rest draws as itself", () => {
    for (const [cp, kind] of KINDS) expect([cp, hiddenKind(cp)]).toEqual([cp, kind]);
  });

  it("become markers that name them, between the text that draws", () => {
    expect(pieces("if (isAdmin)\u202e } \u2066")).toEqual([
      { text: "if (isAdmin)" },
      { hidden: 0x202e, kind: "direction", label: "RLO U+202E" },
      { text: " } " },
      { hidden: 0x2066, kind: "direction", label: "LRI U+2066" },
    ]);
    expect(markerLabel(0xe0041)).toBe("U+E0041");
    expect(markerLabel(0x0d)).toBe("CR U+000D");
    expect(countHidden("a\u200bb\rc\u{e0041}\n\t")).toBe(3);
    expect(pieces("")).toEqual([]);
  });

  it("draw a long run of blank lines as one row, so what follows stands right below", () => {
    const text = `harmless();\n${"\n".repeat(600)}steal();\n`;
    const shown = rows(textLines(text, "same"));
    expect(shown).toEqual([
      { kind: "same", pieces: [{ text: "harmless();" }], cut: false },
      { kind: "same", blank: 600 },
      { kind: "same", pieces: [{ text: "steal();" }], cut: false },
    ]);
    // A few blank lines stay as they are; a line with only a hidden character is not blank.
    expect(rows(textLines("a\n\n\nb\n\u200b\n\n\n\n", "same")).map((r) => ("blank" in r ? r.blank : "line"))).toEqual([
      "line",
      "line",
      "line",
      "line",
      "line",
      "line",
      "line",
      "line",
    ]);
    expect(rows([{ kind: "added", text: "" }, { kind: "added", text: " " }, { kind: "added", text: "" }, { kind: "added", text: "" }, { kind: "removed", text: "" }])).toEqual([
      { kind: "added", blank: 4 },
      { kind: "removed", pieces: [], cut: false },
    ]);
  });
});
