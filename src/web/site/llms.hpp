#pragma once

// Reading a site's llms.txt: its title, summary, sections and link entries.

#include <string>
#include <string_view>
#include <vector>

namespace tavro_mox::web::site {

struct LlmsLink {
  std::string title;
  std::string url;  // never empty
  std::string description;
  std::string section;  // the "## " heading it stands under; empty before the first

  friend bool operator==(const LlmsLink&, const LlmsLink&) = default;
};

struct LlmsTxt {
  std::string title;    // the first "# " heading with text
  std::string summary;  // the blockquote, lines joined with single spaces
  std::vector<std::string> sections;
  std::vector<LlmsLink> links;

  friend bool operator==(const LlmsTxt&, const LlmsTxt&) = default;
};

// Reads the text of an llms.txt: title, summary, sections and link entries.
[[nodiscard]] LlmsTxt parse_llms_txt(std::string_view text);

}  // namespace tavro_mox::web::site
