#pragma once

// The answer-engine ("geo") checks a page earns from itself and from the site's llms.txt:
// structured data and the publisher entity ("jsonld" … "entity"), whether the text is there
// without JavaScript ("js_dependence"), whether it holds quotable passages early enough and how
// much of it is main content ("quotable", "answer_position", "signal_noise"), and the snippet
// and AI-use directives ("snippet", "noai"). Pure functions over the page facts; each returns
// its checks in the analyser's order.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "page/facts.hpp"
#include "records/checks.hpp"
#include "records/reader.hpp"
#include "web/site/files.hpp"

namespace tavro_mox::audit::checks {

// What the structured-data and llms.txt checks look at.
struct StructuredDataFacts {
  std::span<const std::string> jsonld_types;  // sorted, without duplicates
  std::int64_t invalid_jsonld = 0;            // JSON-LD blocks that are not valid JSON
  std::span<const std::string> missing;       // required properties missing (schema scan)
  std::span<const std::string> recommended;   // recommended properties missing (schema scan)
  records::EntityFacts entity;
  const web::site::LlmsTxt* llms = nullptr;  // the site's llms.txt when it could be read
  bool has_llms_txt = false;                 // /llms.txt answered, readable or not
  std::string_view page_url;                 // the page's final address
  std::int64_t qa_pairs = 0;                 // question-style headings with an answer
};

// "jsonld", "schema_complete" (only with types), "llms_txt", "llms_lists_page" (only for a
// usable llms.txt), "qa", "geo_schema" and "entity".
[[nodiscard]] std::vector<records::Check> structured_data_checks(const StructuredDataFacts& facts);

// "js_dependence" from the page's script facts; none for a status of 400 or above.
[[nodiscard]] std::optional<records::Check> js_dependence_check(const page::ScriptFacts& facts,
                                                                std::int64_t word_count,
                                                                std::uint16_t status_code);

// "quotable", "answer_position" (only when an answer-ready block exists) and "signal_noise"
// (only with 50 words or more); nothing for a status of 400 or above. `passages` are the kept
// passages, best first.
[[nodiscard]] std::vector<records::Check> reading_checks(const records::ReaderView& view,
                                                         std::span<const records::Passage> passages,
                                                         std::int64_t word_count,
                                                         std::uint16_t status_code);

// "snippet", then "noai" when the directives ask AI systems not to use the page. `directives`
// is the robots meta text and the X-Robots-Tag header as one comma-separated list.
[[nodiscard]] std::vector<records::Check> directive_checks(std::string_view directives);

}  // namespace tavro_mox::audit::checks
