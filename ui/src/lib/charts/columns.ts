// The column chart the crawl overview draws (a score distribution, status codes): one column per
// row, its height proportional to its value against the largest, with the row's label under it
// and its value above it, so that no column is read by its colour alone. Laid out in a box of
// fixed height; the width follows the number of columns.

export type ColumnTone = "good" | "fair" | "poor" | "muted";

export interface ColumnRow {
  label: string;
  value: number;
  tone: ColumnTone;
}

export interface ColumnBar extends ColumnRow {
  /** The column's left edge and width, and its top and height, in the chart's units. */
  x: number;
  width: number;
  y: number;
  height: number;
  /** Where the column's centre is, for its label and value. */
  centre: number;
}

export interface Columns {
  width: number;
  height: number;
  /** The line the columns stand on. */
  base: number;
  bars: ColumnBar[];
  /** What a screen reader reads: "{label}: {value}" for every column, joined by "; ". */
  summary: string;
}

/** Room above the tallest column for its value and below the base for the labels. */
export const VALUE_ROOM = 16;
export const LABEL_ROOM = 18;

export function columnChart(rows: readonly ColumnRow[], plot = 96, column = 40, gap = 12): Columns {
  const top = Math.max(0, ...rows.map((r) => r.value));
  const base = VALUE_ROOM + plot;
  const bars = rows.map((r, i) => {
    const x = gap / 2 + i * (column + gap);
    // A value above 0 always shows a sliver, so that one page among thousands is seen.
    const h = top === 0 || r.value <= 0 ? 0 : Math.max(2, Math.round((r.value / top) * plot));
    return { ...r, x, width: column, y: base - h, height: h, centre: x + column / 2 };
  });
  return {
    width: rows.length * (column + gap),
    height: base + LABEL_ROOM,
    base,
    bars,
    summary: rows.map((r) => `${r.label}: ${r.value}`).join("; "),
  };
}
