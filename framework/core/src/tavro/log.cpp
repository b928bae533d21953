#include "tavro/log.hpp"

#include <fmt/core.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

#include "tavro/secrets.hpp"
#include "tavro/text.hpp"

namespace tavro::log {
namespace {

constexpr std::size_t kRingCapacity = 1000;
constexpr std::uint8_t kUnread = 0xff;

std::atomic<std::uint8_t> g_threshold{kUnread};

struct Ring {
  std::mutex mutex;
  std::deque<Record> records;
};

Ring& ring() {
  static Ring r;
  return r;
}

using text::ascii_lower;

Level threshold() {
  auto t = g_threshold.load(std::memory_order_relaxed);
  if (t == kUnread) {
    t = static_cast<std::uint8_t>(parse_level(std::getenv("TAVRO_LOG")));
    g_threshold.store(t, std::memory_order_relaxed);
  }
  return static_cast<Level>(t);
}

// The redaction patterns, in the order they run. "URL-safe" below means anything but white
// space, quotes and angle brackets. Every pattern is case-insensitive and works on bytes, so a
// message that is not valid UTF-8 is filtered all the same.
struct Pattern {
  const char* regex;
  const char* rewrite;
};

const Pattern kPatterns[] = {
    // A URL whose query carries a signature parameter: the whole query goes.
    {R"(([a-z][a-z0-9+.\-]*://[^\s"'<>?#]+)\?[^\s"'<>]*?\b[a-z\-]*signature=[^\s"'<>]*)",
     "\\1?\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"},
    // An authorization header or field, scheme word and credential together.
    {R"(\b(authorization["']?\s*[:=]\s*["']?)(?:[a-z]+\s+)?[^\s"',;}]+)",
     "\\1\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"},
    // A bearer token.
    {R"(\bbearer\s+[a-z0-9._~+/=|\-]+)", "Bearer \xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"},
    // A named secret: a name ending in token, password, secret, api key and the like, and the
    // applications' key settings named after a service ("probe_openai_key").
    {R"(\b([a-z_\-]*(?:token|password|passwd|secret|signature|api_key|apikey|api-key|probe_[a-z]+_key))(["']?\s*[=:]\s*["']?)[^\s&"',;}]+)",
     "\\1\\2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"},
    // A password in a URL's user information.
    {R"(([a-z][a-z0-9+.\-]*://[^\s/?#@:"'<>]+:)[^\s/?#@"'<>]+@)",
     "\\1\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2@"},
    // A scoped secret key (Anthropic, project, service-account and admin keys).
    {R"(\bsk-(ant-|proj-|svcacct-|admin-)[a-z0-9_\-]{16,})",
     "sk-\\1\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"},
    // A plain secret key.
    {R"(\bsk-[a-z0-9]{32,}\b)", "sk-\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"},
    // Any other secret key of that form, however its provider goes on after "sk-".
    {R"(\bsk-[a-z0-9][a-z0-9_\-]{19,})", "sk-\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"},
    // A Perplexity key.
    {R"(\bpplx-[a-z0-9_\-]{16,})", "pplx-\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"},
    // A Google API key (Gemini, PageSpeed).
    {R"(\bAIza[a-z0-9_\-]{20,})", "AIza\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"},
    // A Google OAuth access token and refresh token.
    {R"(\bya29\.[a-z0-9_\-.]{10,})", "ya29.\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"},
    {R"((^|[^a-z0-9/])1//[a-z0-9_\-]{10,})", "\\11//\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"},
    // A "key" query parameter (Google-style API keys travel as ?key=…).
    {R"(([?&](?:[a-z0-9_\-]*[_\-])?key=)[^\s&"'<>#]+)", "\\1\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"},
    // An OAuth authorization code in a query, fragment or form body.
    {R"((^|[?&#])(code=)[^\s&"'<>#]+)", "\\1\\2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"},
    // A cookie header or field: its whole value.
    {R"(\b((?:set-)?cookie["']?\s*[:=]\s*["']?)[^"'\r\n]+)",
     "\\1\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"},
};

const std::vector<std::unique_ptr<RE2>>& compiled() {
  static const auto patterns = [] {
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    std::vector<std::unique_ptr<RE2>> out;
    for (const auto& p : kPatterns) out.push_back(std::make_unique<RE2>(p.regex, options));
    return out;
  }();
  return patterns;
}

bool needs_patterns(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower.find("://") != std::string::npos && lower.find('@') != std::string::npos) return true;
  constexpr std::string_view words[] = {"bearer", "authorization", "token",   "password", "passwd",
                                        "secret", "signature",     "api_key", "apikey",   "api-key",
                                        "sk-",    "key=",          "code=",   "cookie",   "_key",
                                        "pplx-",  "aiza",          "ya29.",   "1//"};
  return std::any_of(std::begin(words), std::end(words),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

}  // namespace

Level parse_level(const char* value) {
  if (value == nullptr) return Level::info;
  const std::string_view raw(value);
  if (!text::valid_utf8(raw)) return Level::info;
  const std::string lower = ascii_lower(text::trim_ascii(raw));
  if (lower == "off") return Level::off;
  if (lower == "error") return Level::error;
  if (lower == "warn" || lower == "warning") return Level::warn;
  if (lower == "debug") return Level::debug;
  if (lower == "trace") return Level::trace;
  return Level::info;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error:
      return "ERROR";
    case Level::warn:
      return "WARN";
    case Level::info:
      return "INFO";
    case Level::debug:
      return "DEBUG";
    case Level::trace:
      return "TRACE";
    case Level::off:
      break;
  }
  return {};
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::timespec time) {
  std::tm tm{};
  long millis = 0;
  if (time.tv_sec < 0) {
    time = {};
  }
  const std::time_t secs = time.tv_sec;
  gmtime_r(&secs, &tm);
  millis = time.tv_nsec / 1'000'000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z {:<5} [{}] {}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis,
                     level_name(level), target, message);
}

std::string redact(std::string text) {
  text = secrets::without_secrets(std::move(text));
  if (!needs_patterns(text)) return text;
  const auto& patterns = compiled();
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    RE2::GlobalReplace(&text, *patterns[i], kPatterns[i].rewrite);
  }
  return text;
}

void log(Level level, std::string_view target, std::string_view message) {
  if (level == Level::off
      || static_cast<std::uint8_t>(level) > static_cast<std::uint8_t>(threshold()))
    return;
  std::timespec now{};
  std::timespec_get(&now, TIME_UTC);
  std::string clean = redact(std::string(message));

  std::string line = format_line(level, target, clean, now);
  line.push_back('\n');
  // One fwrite holds the stream's lock for the whole line, so lines of threads never interleave.
  (void)std::fwrite(line.data(), 1, line.size(), stderr);

  Record record{std::string(target), std::move(clean), now, level};
  auto& r = ring();
  const std::lock_guard lock(r.mutex);
  if (r.records.size() >= kRingCapacity) r.records.pop_front();
  r.records.push_back(std::move(record));
}

std::vector<Record> recent(std::size_t n) {
  auto& r = ring();
  const std::lock_guard lock(r.mutex);
  const std::size_t count = std::min(n, r.records.size());
  return {r.records.end() - static_cast<std::ptrdiff_t>(count), r.records.end()};
}

std::optional<std::filesystem::path> log_path() {
  return std::nullopt;
}

}  // namespace tavro::log
