#pragma once

// How a step's typed error reaches the user. The commands and the feature layers under them fail
// with the sentence a user reads (`std::expected<T, std::string>`); a module's own error (a
// database error, a codec's reading error, a keychain error, …) gives that sentence as its
// `display()` text, with nothing added or taken away.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavro_mox::records {

// The failure of `result` as the user's sentence: its error's display text. `result` must hold
// an error.
template <class T, class E>
std::unexpected<std::string> failure_text(const std::expected<T, E>& result) {
  return std::unexpected(std::string(result.error().display()));
}

// The values `read` makes of each of `rows` (a row to a `std::expected`), in order, or the failure
// of the first row it cannot read: one unreadable row fails the whole list, so no partial list
// reaches the page.
template <class Rows, class Read>
auto read_every(const Rows& rows, Read&& read) {
  using Value = typename std::invoke_result_t<Read&, const typename Rows::value_type&>::value_type;
  std::expected<std::vector<Value>, std::string> out{std::in_place};
  out->reserve(rows.size());
  for (const auto& row : rows) {
    auto value = read(row);
    if (!value) return decltype(out)(failure_text(value));
    out->push_back(std::move(*value));
  }
  return out;
}

}  // namespace tavro_mox::records
