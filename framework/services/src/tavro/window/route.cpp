/*
 * Reduces a page URL to its path, where a fragment that starts with "/" wins over the path in
 * front of it.
 */
#include "tavro/window/route.hpp"

namespace tavro::window {
namespace {
std::string_view before_query(std::string_view s) {
  // Without a "?" find gives npos, and substr then keeps the whole text.
  return s.substr(0, s.find('?'));
}
}  // namespace

std::string route_of(std::string_view url) {
  std::string_view rest = url;
  if (const auto hash = url.find('#'); hash != std::string_view::npos) {
    const std::string_view fragment = url.substr(hash + 1);
    if (fragment.starts_with('/')) return std::string(before_query(fragment));
    rest = url.substr(0, hash);
  }
  rest = before_query(rest);
  const auto scheme_end = rest.find("://");
  if (scheme_end == std::string_view::npos) return "/";
  const auto slash = rest.find('/', scheme_end + 3);
  if (slash == std::string_view::npos) return "/";
  return std::string(rest.substr(slash));
}

}  // namespace tavro::window
