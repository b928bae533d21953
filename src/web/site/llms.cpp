/*
 * Reads the Markdown-like llms.txt format in one pass over its lines. The kind of each line
 * follows from its first characters, and two pieces of state carry over between lines: the current
 * section, which is stamped on the links below it, and whether the summary is still open. Lines
 * that fit no form are ignored, so parsing cannot fail.
 */
#include "web/site/llms.hpp"

#include "tavro/text.hpp"

namespace tavro_mox::web::site {
namespace {

using tavro::text::trim_unicode;
using tavro::text::trim_unicode_start;

// Expects a non-empty line that starts with its bullet. "- [Docs](/docs): Setup" gives title
// "Docs", address "/docs" and description "Setup". A missing bracket or an empty address drops the
// line, but an empty title is kept.
void parse_link(std::string_view line, const std::string& section, LlmsTxt& out) {
  std::string_view rest = trim_unicode_start(line.substr(1));
  if (!rest.starts_with("[")) return;
  rest.remove_prefix(1);
  auto close = rest.find("](");
  if (close == std::string_view::npos) return;
  std::string_view title = trim_unicode(rest.substr(0, close));
  rest = rest.substr(close + 2);
  auto paren = rest.find(')');
  if (paren == std::string_view::npos) return;
  std::string_view address = trim_unicode(rest.substr(0, paren));
  if (address.empty()) return;
  rest = trim_unicode_start(rest.substr(paren + 1));
  std::string_view description;
  if (rest.starts_with(":")) description = trim_unicode(rest.substr(1));
  out.links.push_back(
      LlmsLink{std::string(title), std::string(address), std::string(description), section});
}

}  // namespace

LlmsTxt parse_llms_txt(std::string_view text) {
  LlmsTxt out;
  std::string section;
  bool summary_open = false;
  std::size_t start = 0;
  // Using `<=` gives the text after the last newline its own pass, even when empty; `start` then
  // becomes size + 1, which ends the loop.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view raw = text.substr(start, last ? std::string_view::npos : end - start);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    start = last ? text.size() + 1 : end + 1;

    std::string_view line = trim_unicode(raw);
    if (line.empty()) continue;
    const bool single = line.size() == 1;
    // Only the first non-empty title counts; a later "# " line falls to the ignored headings.
    if (!single && line.starts_with("# ") && out.title.empty()) {
      out.title = std::string(trim_unicode(line.substr(2)));
      summary_open = true;
    } else if (!single && line.starts_with("## ")) {
      section = std::string(trim_unicode(line.substr(3)));
      out.sections.push_back(section);
      summary_open = false;
    } else if (!single && line.starts_with("#")) {
      // Other headings and comments carry nothing.
    } else if (line.starts_with(">")) {
      std::string_view quote = trim_unicode(line.substr(1));
      // Until the first "## " after the title, quotes are joined: "> A" and "> B" give "A B".
      // Outside that stretch a quote is used only if no summary or link exists yet.
      if (summary_open) {
        if (!out.summary.empty()) out.summary.push_back(' ');
        out.summary.append(quote);
      } else if (out.summary.empty() && out.links.empty()) {
        out.summary = std::string(quote);
      }
    } else if (line.starts_with("-") || line.starts_with("*")) {
      parse_link(line, section, out);
    }
  }
  return out;
}

}  // namespace tavro_mox::web::site
