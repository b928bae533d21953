// Text from pages, people or models inside Markdown that the user copies or that the app
// writes: one rule for every such line, so a page title cannot open a link, a code span, raw
// HTML or a new block. URLs and paths are written as they are.

// The characters of Unicode's White_Space property.
const WHITE_SPACE = /[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/u;

const ESCAPES: Readonly<Record<string, string>> = {
  "\\": "\\\\",
  "[": "\\[",
  "]": "\\]",
  "<": "&lt;",
  "`": "\\`",
};

/**
 * The text made safe for one Markdown line: runs of white space (line breaks included) become
 * one space and the ends are trimmed; then a backslash is doubled, "[" and "]" and the backquote
 * get a backslash, and "<" becomes "&lt;". Nothing else changes (">", "*", "_" and "#" stay).
 */
export function escapeMarkdown(text: string): string {
  return text
    .split(WHITE_SPACE)
    .filter((piece) => piece !== "")
    .join(" ")
    .replace(/[\\[\]<`]/g, (c) => ESCAPES[c]);
}
