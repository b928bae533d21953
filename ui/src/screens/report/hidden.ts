// The characters a reader of a write cannot see, or that reorder the text around them: the
// approval dialog draws each one as a marker instead, so that what is shown is what is written.
// The back end counts the same characters over the whole content (src/fixes/hidden_text.cpp,
// the twin of this table; both are tested against the same characters):
//   control     C0 and C1 controls and DEL, carriage return included (tab and line feed are the
//               text's own)
//   line_break  U+2028 and U+2029
//   direction   the bidirectional embeddings, overrides and isolates and the marks ("Trojan Source")
//   invisible   zero-width and format characters that draw nothing
// Long runs of blank lines are drawn as one marker line too, so that a payload below hundreds of
// empty lines stands right under the text before it.

export type HiddenKind = "control" | "line_break" | "direction" | "invisible";

// In code point order.
const RANGES: readonly [number, number, HiddenKind][] = [
  [0x0000, 0x0008, "control"],
  [0x000b, 0x001f, "control"],
  [0x007f, 0x009f, "control"],
  [0x00ad, 0x00ad, "invisible"],
  [0x034f, 0x034f, "invisible"],
  [0x061c, 0x061c, "direction"],
  [0x115f, 0x1160, "invisible"],
  [0x17b4, 0x17b5, "invisible"],
  [0x180e, 0x180e, "invisible"],
  [0x200b, 0x200d, "invisible"],
  [0x200e, 0x200f, "direction"],
  [0x2028, 0x2029, "line_break"],
  [0x202a, 0x202e, "direction"],
  [0x2060, 0x2064, "invisible"],
  [0x2066, 0x2069, "direction"],
  [0x206a, 0x206f, "invisible"],
  [0x3164, 0x3164, "invisible"],
  [0xfeff, 0xfeff, "invisible"],
  [0xffa0, 0xffa0, "invisible"],
  [0xfff9, 0xfffb, "invisible"],
  [0x1d173, 0x1d17a, "invisible"],
  [0xe0000, 0xe007f, "invisible"],
];

/** What kind of hidden character the code point is; null for one that draws as itself. */
export function hiddenKind(cp: number): HiddenKind | null {
  for (const [first, last, kind] of RANGES) {
    if (cp < first) return null;
    if (cp <= last) return kind;
  }
  return null;
}

const NAMES: Readonly<Record<number, string>> = {
  0x00: "NUL",
  0x08: "BS",
  0x0d: "CR",
  0x1b: "ESC",
  0x7f: "DEL",
  0xad: "SHY",
  0x061c: "ALM",
  0x200b: "ZWSP",
  0x200c: "ZWNJ",
  0x200d: "ZWJ",
  0x200e: "LRM",
  0x200f: "RLM",
  0x2028: "LSEP",
  0x2029: "PSEP",
  0x202a: "LRE",
  0x202b: "RLE",
  0x202c: "PDF",
  0x202d: "LRO",
  0x202e: "RLO",
  0x2060: "WJ",
  0x2066: "LRI",
  0x2067: "RLI",
  0x2068: "FSI",
  0x2069: "PDI",
  0xfeff: "BOM",
};

/** The marker's text: the character's short name, if it has one, and its code point. */
export function markerLabel(cp: number): string {
  const code = `U+${cp.toString(16).toUpperCase().padStart(4, "0")}`;
  const name = NAMES[cp];
  return name ? `${name} ${code}` : code;
}

export type Piece = { text: string } | { hidden: number; kind: HiddenKind; label: string };

/** The text cut into the runs that draw as themselves and one marker per hidden character. */
export function pieces(text: string): Piece[] {
  const out: Piece[] = [];
  let run = "";
  for (const ch of text) {
    const cp = ch.codePointAt(0) ?? 0;
    const kind = hiddenKind(cp);
    if (kind === null) {
      run += ch;
      continue;
    }
    if (run !== "") out.push({ text: run });
    run = "";
    out.push({ hidden: cp, kind, label: markerLabel(cp) });
  }
  if (run !== "") out.push({ text: run });
  return out;
}

/** How many hidden characters the text holds. */
export function countHidden(text: string): number {
  let n = 0;
  for (const ch of text) if (hiddenKind(ch.codePointAt(0) ?? 0) !== null) n += 1;
  return n;
}

function blankLine(text: string): boolean {
  return text.trim() === "" && countHidden(text) === 0;
}

/** Blank lines in a row beyond which they are drawn as one marker line. */
export const BLANK_RUN = 3;

export type Row<K> = { kind: K; pieces: Piece[]; cut: boolean } | { kind: K; blank: number };

/**
 * Lines as the dialog draws them: each line's pieces (and whether only its start is there), and
 * every run of more than BLANK_RUN blank lines (white space only, nothing hidden) of one kind, or
 * a line that stands for several, as a single row that counts them.
 */
export function rows<K>(lines: readonly { kind: K; text: string; cut?: boolean; count?: number }[]): Row<K>[] {
  const out: Row<K>[] = [];
  let i = 0;
  while (i < lines.length) {
    const { kind, count = 1 } = lines[i];
    // The back end sends a long run of a diff's blank lines as one line that counts them.
    if (count > 1) {
      out.push({ kind, blank: count });
      i += 1;
      continue;
    }
    let j = i;
    while (j < lines.length && lines[j].kind === kind && (lines[j].count ?? 1) === 1 && blankLine(lines[j].text)) {
      j += 1;
    }
    if (j - i > BLANK_RUN) {
      out.push({ kind, blank: j - i });
      i = j;
      continue;
    }
    const end = Math.max(j, i + 1);
    for (; i < end; i += 1) {
      out.push({ kind: lines[i].kind, pieces: pieces(lines[i].text), cut: lines[i].cut ?? false });
    }
  }
  return out;
}

/** A text's lines (a last line feed ends the last line), each of the one kind. */
export function textLines<K>(text: string, kind: K): { kind: K; text: string }[] {
  if (text === "") return [];
  const lines = text.split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  return lines.map((line) => ({ kind, text: line }));
}
