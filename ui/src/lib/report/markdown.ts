// Text from pages, people or models inside Markdown that the user copies or that the app
// writes: one rule for every such line, so a page title cannot open a link, a code span, raw
// HTML or a new block, and one for every URL, so a stored address cannot end the line or the
// link it stands in. The application's Markdown files follow the same two rules.

// The characters of Unicode's White_Space property.
const WHITE_SPACE = /[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/u;

const ESCAPES: Readonly<Record<string, string>> = {
  "\\": "\\\\",
  "[": "\\[",
  "]": "\\]",
  "<": "&lt;",
  "`": "\\`",
};

// The control characters that are not white space: the rest of C0 (NUL, BEL, ESC…), DEL and
// C1 but NEL. A terminal showing the text would act on them.
const CONTROLS = /[\u0000-\u0008\u000e-\u001f\u007f-\u0084\u0086-\u009f]/gu;

// What a URL cannot hold on a Markdown line or inside a link target: white space and the other
// controls, and the characters that would end or break the target.
const URL_BREAKS = /[\u0000-\u0020\u007f-\u009f<>()[\]\\`]/gu;

/**
 * The text made safe for one Markdown line: the control characters that are not white space
 * (C0, DEL, C1) are dropped, runs of white space (line breaks included) become one space and the
 * ends are trimmed; then a backslash is doubled, "[" and "]" and the backquote get a backslash,
 * and "<" becomes "&lt;". Nothing else changes (">", "*", "_" and "#" stay).
 */
export function escapeMarkdown(text: string): string {
  return text
    .replace(CONTROLS, "")
    .split(WHITE_SPACE)
    .filter((piece) => piece !== "")
    .join(" ")
    .replace(/[\\[\]<`]/g, (c) => ESCAPES[c]);
}

/**
 * A URL written into Markdown, as a link target or as text: as stored, except that white space,
 * the other controls and "<", ">", "(", ")", "[", "]", the backslash and the backquote are
 * percent-encoded (their UTF-8 bytes), so a stored address can neither close the link early nor
 * carry markup after it.
 */
export function markdownUrl(url: string): string {
  const bytes = new TextEncoder();
  return url.replace(URL_BREAKS, (c) =>
    Array.from(bytes.encode(c), (b) => `%${b.toString(16).toUpperCase().padStart(2, "0")}`).join(""),
  );
}
