#pragma once

// Whether an answer names the brand: both the answer and each brand term are brought to their
// padded word form (every word lower-cased, one space between words and at both ends), so a term
// matches only whole words and whole word sequences ("Acme" in "ACME's prices", not in
// "Acmecorp").

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavro_mox::jev {

// The padded word form: " hello world " for "Hello, World!", " " for a text without words.
[[nodiscard]] std::string pad_words(std::string_view text);

// The next term from position `next` on (advanced past it) that the padded answer names, or none
// when the terms are exhausted. A term whose padded form has fewer than 3 characters never counts.
[[nodiscard]] std::optional<std::string> next_mention(std::string_view padded_answer,
                                                      std::span<const std::string> terms,
                                                      std::size_t& next);

// The terms the answer names, as they stand in the list and in its order.
[[nodiscard]] std::vector<std::string> find_mentions(std::string_view answer,
                                                     std::span<const std::string> terms);

}  // namespace tavro_mox::jev
