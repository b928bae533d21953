#pragma once

// The generator commands: an llms.txt from a stored crawl, FAQPage and Article JSON-LD from a
// stored page report. Each reads afresh, writes nothing and answers a `Generated` record; a
// request with nothing to build answers an empty `content` and a `note` saying why.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "records/generators.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::artefacts {

inline constexpr std::string_view kNothingListed =
    "No page in this crawl could be listed \u2014 check the crawl first.";
inline constexpr std::string_view kNoQuestions =
    "This page has no question-style headings with an answer under them. Mox will not invent "
    "questions: FAQ schema that isn't on the page contradicts the page, which risks a manual "
    "action. Add the Q&A to the page first, then generate.";
inline constexpr std::string_view kNoTitle =
    "The page has no title, so there is nothing to describe.";

// `generate_llms_txt`: "No such crawl: {}" when the crawl row cannot be read.
tavro::rt::Task<std::expected<records::Generated, std::string>> generate_llms_txt(
    tavro_db::Database db, std::int64_t crawl_id);

tavro::rt::Task<std::expected<records::Generated, std::string>> generate_faq_schema(
    tavro_db::Database db, std::int64_t report_id);

// The publisher it names is the organisation the page declares (see `article_publisher`).
tavro::rt::Task<std::expected<records::Generated, std::string>> generate_article_schema(
    tavro_db::Database db, std::int64_t report_id);

}  // namespace tavro_mox::artefacts
