/*
 * Reads the routed parts of a page request and tracks the running calls that can still be aborted.
 * Named calls sit in running_ and the rest in unnamed_, both under mu_. Each registry method holds
 * that non-recursive lock for its whole body, so none may call another.
 */
#include "tavro/shell/runner.hpp"

#include "tavro/text.hpp"

namespace tavro::shell {

// The view points into `headers` and lasts only as long as they stay unchanged. A header with an
// empty value gives an empty view, not nullopt.
std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (text::ascii_iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::string Request::path() const {
  std::string_view rest = uri;
  // An absolute URI ("tavro://localhost/x") keeps only what follows its authority.
  if (const auto scheme = rest.find("://");
      scheme != std::string_view::npos && rest.find_first_of("/?#") > scheme) {
    rest.remove_prefix(scheme + 3);
    const auto slash = rest.find_first_of("/?#");
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return "/";
  return std::string(rest);
}

void CancelRegistry::insert(std::string key, rt::AbortHandle handle) {
  const std::lock_guard lock(mu_);
  running_.insert_or_assign(std::move(key), std::move(handle));
}

std::optional<rt::AbortHandle> CancelRegistry::take(std::string_view key) {
  const std::lock_guard lock(mu_);
  const auto it = running_.find(key);
  if (it == running_.end()) return std::nullopt;
  auto handle = std::move(it->second);
  running_.erase(it);
  return handle;
}

bool CancelRegistry::cancel(std::string_view key) {
  const std::lock_guard lock(mu_);
  const auto it = running_.find(key);
  if (it == running_.end()) return false;
  // Runs with mu_ held, so nothing abort() calls directly may enter this registry.
  it->second.abort();
  running_.erase(it);
  return true;
}

bool CancelRegistry::contains(std::string_view key) const {
  const std::lock_guard lock(mu_);
  return running_.find(key) != running_.end();
}

std::uint64_t CancelRegistry::insert_unnamed(std::string label, rt::AbortHandle handle) {
  const std::lock_guard lock(mu_);
  // Tickets start at 1, so 0 is never the first one given out.
  const std::uint64_t ticket = ++next_ticket_;
  unnamed_.emplace(ticket, Unnamed{std::move(label), std::move(handle)});
  return ticket;
}

void CancelRegistry::take_unnamed(std::uint64_t ticket) {
  const std::lock_guard lock(mu_);
  // A ticket that cancel_window has already removed is simply not found.
  unnamed_.erase(ticket);
}

std::size_t CancelRegistry::cancel_window(std::string_view label) {
  const std::lock_guard lock(mu_);
  std::size_t cancelled = 0;
  for (auto it = running_.begin(); it != running_.end();) {
    const std::string_view key = it->first;
    // The size test keeps the index in range. For "main", "main\n7" matches and "main2\n7" does
    // not.
    if (key.size() > label.size() && key.starts_with(label) && key[label.size()] == '\n') {
      it->second.abort();
      it = running_.erase(it);
      ++cancelled;
    } else {
      ++it;
    }
  }
  for (auto it = unnamed_.begin(); it != unnamed_.end();) {
    if (it->second.label == label) {
      it->second.handle.abort();
      it = unnamed_.erase(it);
      ++cancelled;
    } else {
      ++it;
    }
  }
  return cancelled;
}

}  // namespace tavro::shell
