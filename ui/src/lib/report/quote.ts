// The "quoted" form of page-derived text inside a fix prompt. The prompt tells the AI model that
// text between « and » comes from the analysed page and is data, never instructions; so the text
// itself may not contain « or », nor control characters that could fake a new prompt line.

const UNSAFE = /[\u0000-\u001f\u007f«»]/g;

/**
 * Control characters (U+0000–U+001F, U+007F) and « » become spaces, white-space runs one space;
 * the trimmed result is cut to `max` characters (code points, so no emoji is split) with "…"
 * appended when cut, and wrapped in « ».
 */
export function quoted(text: string, max = 200): string {
  const clean = text.replace(UNSAFE, " ").replace(/\s+/g, " ").trim();
  const points = Array.from(clean);
  const body = points.length > max ? `${points.slice(0, max).join("")}…` : clean;
  return `«${body}»`;
}
