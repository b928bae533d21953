// How a page looks as a search result: the breadcrumb, and titles and descriptions cut by
// rendered width as Google cuts them (desktop, Arial). Pure apart from `canvasMeasure`, which
// asks the page's canvas for text widths.

export const TITLE_FONT = "20px Arial, Helvetica, sans-serif";
export const DESCRIPTION_FONT = "14px Arial, Helvetica, sans-serif";
/** The width in pixels a search result gives the title. */
export const TITLE_LIMIT = 580;
/** The width in pixels a search result gives the description. */
export const DESCRIPTION_LIMIT = 920;

/** The width in pixels of a text in one font. */
export type Measure = (text: string) => number;

function decoded(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

/** The host without a leading "www" label, then the decoded path segments, joined by " › ". */
export function breadcrumb(url: string): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return url;
  }
  const host = parsed.hostname.replace(/^www\./i, "");
  const segments = parsed.pathname.split("/").filter((s) => s !== "").map(decoded);
  return [host, ...segments].join(" › ");
}

export interface Cut {
  /** The text as shown: the whole text, or the cut prefix followed by " …". */
  text: string;
  /** The width of the whole text, as the "{width} of ~580 px" label reports it. */
  width: number;
  cut: boolean;
}

/**
 * A text within `limitPx` (the limit itself included) stays whole. A wider one is cut to the
 * longest prefix whose trimmed text plus " …" fits, found by a binary search on the number of
 * characters; when the prefix's last space lies beyond 60 % of it, the cut moves back to that
 * space, so a word is not broken when a nearby boundary exists.
 */
export function cutToWidth(text: string, limitPx: number, measure: Measure): Cut {
  const width = measure(text);
  if (width <= limitPx) return { text, width, cut: false };
  const chars = Array.from(text);
  const shown = (n: number) => {
    const prefix = chars.slice(0, n).join("").trim();
    return prefix ? `${prefix} …` : "…";
  };
  // The longest n whose shown form fits; n = 0 always counts as fitting.
  let lo = 0;
  let hi = chars.length - 1;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (measure(shown(mid)) <= limitPx) lo = mid;
    else hi = mid - 1;
  }
  let n = lo;
  const space = n > 0 ? chars.lastIndexOf(" ", n - 1) : -1;
  if (space > 0.6 * n) n = space;
  return { text: shown(n), width, cut: true };
}

/** The pixel size of a CSS font shorthand such as "20px Arial", 16 when it names none. */
function fontSize(font: string): number {
  const m = /(\d+(?:\.\d+)?)px/.exec(font);
  return m ? Number(m[1]) : 16;
}

/**
 * Measures texts in `font` with a canvas's 2D context; without a canvas (no document, or a
 * context refused) a text's width is estimated as half the font size per character.
 */
export function canvasMeasure(font: string): Measure {
  let ctx: CanvasRenderingContext2D | null = null;
  try {
    ctx = typeof document === "undefined" ? null : document.createElement("canvas").getContext("2d");
  } catch {
    ctx = null;
  }
  if (ctx) {
    const c = ctx;
    c.font = font;
    return (s) => c.measureText(s).width;
  }
  const half = fontSize(font) / 2;
  return (s) => Array.from(s).length * half;
}
