#pragma once

// The hreflang annotations of a page as authored: one `link rel=alternate hreflang` element at a
// time, in document order.

#include <iterator>
#include <optional>
#include <string_view>

#include "records/checks.hpp"

namespace tavro_mox::page {

// The annotation of one `link rel=alternate hreflang` element from its hreflang and href
// attributes (an absent attribute counts as empty), both trimmed and otherwise as authored;
// nothing when both are empty.
[[nodiscard]] std::optional<records::Alternate> alternate_from(
    std::optional<std::string_view> hreflang, std::optional<std::string_view> href);

// One step over the page's elements that match `link[rel~="alternate"][hreflang]`, in document
// order: yields the next element's annotation, passing over elements whose hreflang and href
// are both empty, and leaves `pos` after it. `attr(element, name)` answers an attribute's value
// or nothing when the element lacks it.
template <std::input_iterator It, std::sentinel_for<It> End, class Attr>
std::optional<records::Alternate> next_attr(It& pos, End end, Attr&& attr) {
  while (pos != end) {
    auto&& element = *pos;
    std::optional<records::Alternate> alternate = alternate_from(
        attr(element, std::string_view("hreflang")), attr(element, std::string_view("href")));
    ++pos;
    if (alternate) return alternate;
  }
  return std::nullopt;
}

}  // namespace tavro_mox::page
