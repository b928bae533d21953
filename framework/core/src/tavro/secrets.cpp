/*
 * Holds a process-wide set of secrets and blanks them out of text. Adding, blanking and forgetting
 * share one mutex, so a text loses the secrets kept before its call took the lock. Those passed in
 * `also` are blanked first, without the lock, and not stored.
 */
#include "tavro/secrets.hpp"

#include <mutex>
#include <set>

#include "tavro/text.hpp"

namespace tavro::secrets {
namespace {

// The longest first, so that a secret holding a shorter one is blanked whole.
struct LongestFirst {
  bool operator()(const std::string& a, const std::string& b) const {
    // Equal lengths fall back to byte order; by length alone the set would drop a second secret of
    // the same size.
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  }
};

struct Kept {
  std::mutex mutex;
  std::set<std::string, LongestFirst> secrets;
};

Kept& kept() {
  // Never deleted, so it stays usable while static objects are destroyed at exit.
  static auto* k = new Kept();
  return *k;
}

// Replaces every occurrence of `secret` in `text`.
void blank(std::string& text, std::string_view secret) {
  // An empty search text matches everywhere, so the loop would never end.
  if (secret.empty()) return;
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kSecretMark.size())) {
    text.replace(at, secret.size(), kSecretMark);
  }
}

}  // namespace

void keep(std::string_view secret) {
  const std::string_view trimmed = text::trim_ascii(secret);
  if (trimmed.size() < kShortestSecret) return;
  auto& k = kept();
  std::lock_guard lock(k.mutex);
  k.secrets.emplace(std::string(trimmed));
}

std::string without_secrets(std::string text, std::initializer_list<std::string_view> also) {
  for (const std::string_view secret : also) {
    if (text::trim_ascii(secret).size() >= kShortestSecret) blank(text, text::trim_ascii(secret));
  }
  auto& k = kept();
  std::lock_guard lock(k.mutex);
  for (const std::string& secret : k.secrets) blank(text, secret);
  return text;
}

void forget_all() {
  auto& k = kept();
  std::lock_guard lock(k.mutex);
  k.secrets.clear();
}

}  // namespace tavro::secrets
