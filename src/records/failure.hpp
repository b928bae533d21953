#pragma once

// How a step's typed error reaches the user. The commands and the feature layers under them fail
// with the sentence a user reads (`std::expected<T, std::string>`); a module's own error (a
// database error, a codec's reading error, a keychain error, …) gives that sentence as its
// `display()` text, with nothing added or taken away.

#include <expected>
#include <string>

namespace tavro_mox::records {

// The failure of `result` as the user's sentence: its error's display text. `result` must hold
// an error.
template <class T, class E>
std::unexpected<std::string> failure_text(const std::expected<T, E>& result) {
  return std::unexpected(std::string(result.error().display()));
}

}  // namespace tavro_mox::records
