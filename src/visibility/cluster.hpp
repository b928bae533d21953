#pragma once

// Question clusters: one question and up to four other wordings of it, every wording probed at
// once (a probe started from the window: rows stored, no alerts), added up per wording, per
// engine and per competitor cited instead, with one verdict on whether the page's citation holds
// across the wordings. And the wordings themselves, suggested by the AI model of the settings
// for the user to edit. Neither keeps anything of its own.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers.hpp"
#include "tavro/rt/executor.hpp"
#include "visibility/services.hpp"

namespace tavro_mox::visibility {

inline constexpr std::string_view kClusterNeedsWordings =
    "A cluster needs the question and at least one other wording of it.";
inline constexpr std::string_view kTypeTheQuestion = "Type the question first.";
inline constexpr std::string_view kVariantsNeedKey =
    "Suggesting wordings uses the AI model in Settings: add a key there, or type them yourself.";
inline constexpr std::size_t kClusterWordings = 5;
inline constexpr std::size_t kRecurringHosts = 10;
inline constexpr std::size_t kSuggestedWordings = 4;
inline constexpr std::uint32_t kVariantTokens = 300;

// The question and the variants, white space collapsed, blanks and repeats (ignoring letter
// case) left out, at most five.
[[nodiscard]] std::vector<std::string> cluster_wordings(std::string_view question,
                                                        const std::vector<std::string>& variants);

// The report of the wordings' probes, in wording order (`answers` and `cited` filled here).
[[nodiscard]] records::ClusterReport add_up(std::vector<records::ClusterQuestion> questions);

// The wordings a model's reply holds: numbering, bullets and quotes removed, lines under four
// bytes, copies of the question and repeats left out, at most four.
[[nodiscard]] std::vector<std::string> reply_wordings(std::string_view reply,
                                                      std::string_view question);

// `probe_cluster`.
tavro::rt::Task<std::expected<records::ClusterReport, std::string>> probe_cluster(
    Services services, std::int64_t project_id, std::string url, std::string question,
    std::vector<std::string> variants, std::vector<std::string> engines);

// `suggest_variants`.
tavro::rt::Task<std::expected<std::vector<std::string>, std::string>> suggest_variants(
    Services services, std::string question);

}  // namespace tavro_mox::visibility
