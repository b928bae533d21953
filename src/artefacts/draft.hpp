#pragma once

// Drafts: an unpublished article (Markdown, HTML or plain text) read the way an answer engine
// would read the published page, and judged on how completely it answers one question. The
// draft becomes an HTML document (Markdown rendered by md4c, with tables and strike-through),
// analysed as the page at a placeholder address in the reserved ".invalid" domain, from which
// nothing is ever fetched. Nothing is stored. Rendering, parsing and analysis run on the
// blocking pool; a draft or draft file is at most 2 MiB.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "jev/config.hpp"
#include "records/draft.hpp"
#include "tavro/rt/executor.hpp"

namespace tavro_mox::artefacts {

inline constexpr std::size_t kDraftLimit = 2'097'152;
inline constexpr std::string_view kDraftAddress = "https://draft.invalid/";
inline constexpr std::size_t kDraftJudgedWords = 20;
inline constexpr std::int64_t kDraftJudgeTimeoutFloor = 20;

// What judging a draft reads of the settings, afresh for each call.
struct DraftSettings {
  std::int64_t request_timeout = 20;  // seconds; the judge gets at least 20
  jev::JudgeSettings judge;
};

struct DraftServices {
  std::function<tavro::rt::Task<DraftSettings>()> settings;
};

struct DraftDocument {
  std::string html;
  records::DraftFormat format = records::DraftFormat::markdown;
};

// The draft as an HTML document: HTML when its start (white space skipped, 400 characters,
// ASCII case ignored) opens one of the usual document or block tags, wrapped in a document when
// it has no body; otherwise Markdown, rendered, with the first level-1 heading as the title.
[[nodiscard]] DraftDocument markdown_to_html(std::string_view draft);

// The draft analysed as a page, cut down to its content: title, words, reader view, passages
// and the seven content checks.
[[nodiscard]] records::DraftReport analyze_blocking(std::string_view draft,
                                                    std::string_view keyword);

// The score in words: "not judged" below 0, then one phrase per half-open band up to 3.5.
[[nodiscard]] std::string_view coverage_word(double coverage);

// `analyze_draft`.
tavro::rt::Task<std::expected<records::DraftReport, std::string>> analyze_draft(
    std::string content, std::string keyword);

// `read_draft_file`: a regular file of at most 2 MiB with a Markdown, HTML or text extension,
// decoded as UTF-8 (invalid bytes replaced). A symbolic link in the last name's place is refused,
// not followed.
tavro::rt::Task<std::expected<std::string, std::string>> read_draft_file(std::string path);

// The same, synchronously, for the blocking pool.
[[nodiscard]] std::expected<std::string, std::string> read_draft_blocking(std::string_view path);

// `judge_draft`: one judge call; a judge failure is a coverage of -1 with its text, not a
// command failure.
tavro::rt::Task<std::expected<records::DraftCoverage, std::string>> judge_draft(
    DraftServices services, std::string content, std::string question);

}  // namespace tavro_mox::artefacts
