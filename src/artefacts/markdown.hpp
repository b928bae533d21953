#pragma once

// The rules that keep outside text inside the Markdown structure of a generated document (the
// llms.txt, the pack's checklists and README): a title, anchor, question or summary taken from a
// page, a person or a model is one line of plain text that cannot open a link, an HTML tag or a
// code span, and a URL cannot end the link it stands in.

#include <string>
#include <string_view>

namespace tavro_mox::artefacts {

// The text made safe for one Markdown line: the control characters that are not white space
// dropped (C0 such as ESC, BEL and NUL, DEL, C1), white space collapsed (Unicode white space,
// line breaks included, become single spaces; leading and trailing ones go), then each backslash
// doubled and "[", "]" and the backquote escaped with a backslash, "<" written as "&lt;". Nothing
// else changes (">", "*", "_" and "#" stay). The interface's `escapeMarkdown` is the same rule.
[[nodiscard]] std::string escape_markdown(std::string_view text);

// A URL written into Markdown, as a link target `[text](url)` or as text: as stored, except that
// the characters that would end or break the target (white space and the other controls, C1
// among them, "<", ">", "(", ")", "[", "]", the backslash and the backquote) are percent-encoded,
// so a stored address can neither close the link early nor carry markup after it. The
// interface's `markdownUrl` is the same rule.
[[nodiscard]] std::string markdown_url(std::string_view url);

// A text that starts a line of its own (a summary paragraph): `escape_markdown`, and a leading
// character that would make the line a heading, quote, list item, rule or table ("#", ">", "-",
// "+", "*", "=", "|", "~", or the "." or ")" after leading digits) escaped with a backslash, so
// the line stays a paragraph.
[[nodiscard]] std::string escape_markdown_paragraph(std::string_view text);

}  // namespace tavro_mox::artefacts
