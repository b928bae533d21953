/*
 * Supplies the address ranges that bot operators publish, from a disk cache or over HTTP. A URL is
 * turned into a file name in the cache directory; a young file that parses is answered at once,
 * otherwise the document is downloaded, stored and answered. When the download fails, the cached
 * file is the fallback whatever its age. State between calls lives only in those files.
 */
#include "botlogs/published.hpp"

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "tavro/files/write.hpp"
#include "tavro/log.hpp"
#include "tavro/text.hpp"
#include "web/http/client.hpp"
#include "web/http/text.hpp"

namespace tavro_mox::botlogs {

namespace {

namespace fs = std::filesystem;
namespace http = web::http;

constexpr std::string_view kLogTarget = "tavro_mox::botlogs";

// The cached document's ranges, when the file can be read as UTF-8 text and parses.
std::optional<RangeList> read_cached(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !tavro::text::valid_utf8(text)) return std::nullopt;
  auto parsed = parse_ranges(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Younger than seven days, and not dated in the future.
bool fresh(const fs::path& file, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  const auto modified = fs::last_write_time(file, ec);
  if (ec) return false;
  const auto written = std::chrono::file_clock::to_sys(modified);
  // Without this test a future date would give a negative age, which counts as less than seven
  // days, and the file would stay fresh until long after that date.
  if (written > now) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - written) < kRangeCacheAge;
}

// The downloaded document's text when the request succeeds with a 2xx text answer that parses,
// with its ranges; else why not (for the log).
tavro::rt::Task<std::expected<std::pair<std::string, RangeList>, std::string>> download(
    std::string url) {
  auto request = http::get_with_timeout(url, kRangeTimeoutSeconds);
  auto response = co_await request.send();
  if (!response) co_return std::unexpected(response.error().text());
  const std::uint16_t status = response->status();
  if (status < 200 || status > 299) co_return std::unexpected("HTTP " + std::to_string(status));
  auto text = co_await http::read_text(std::move(*response));
  if (!text) co_return std::unexpected(std::move(text.error()));
  // Parsed before anything is returned, so a 2xx answer that is no range list counts as a failed
  // download and never replaces the cached file.
  auto parsed = parse_ranges(*text);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  co_return std::pair{std::move(*text), std::move(*parsed)};
}

}  // namespace

std::vector<RangeSource> published_sources() {
  return {
      {"GPTBot", "https://openai.com/gptbot.json"},
      {"ChatGPT-User", "https://openai.com/chatgpt-user.json"},
      {"OAI-SearchBot", "https://openai.com/searchbot.json"},
      {"PerplexityBot", "https://www.perplexity.ai/perplexitybot.json"},
      {"Perplexity-User", "https://www.perplexity.ai/perplexity-user.json"},
      {"Googlebot", "https://developers.google.com/static/search/apis/ipranges/googlebot.json"},
      {"Applebot", "https://search.developer.apple.com/applebot.json"},
      {"bingbot", "https://www.bing.com/toolbox/bingbot.json"},
  };
}

// The first exact, case-sensitive match, or null. The pointer refers to an element of
// `config.sources`, so it must not outlive it.
const RangeSource* source_for(const RangeConfig& config, std::string_view robots_token) {
  for (const RangeSource& source : config.sources) {
    if (source.robots_token == robots_token) return &source;
  }
  return nullptr;
}

std::string cache_file_name(std::string_view url) {
  std::string name;
  name.reserve(url.size() + 5);
  for (const char c : url) {
    // A continuation byte adds nothing: one "_" stands for a whole character.
    if (tavro::text::is_utf8_continuation(c)) continue;
    name += tavro::text::is_ascii_alnum(c) ? c : '_';
  }
  return name + ".json";
}

// The parameters are taken by value because the coroutine still uses them after it has been
// suspended.
tavro::rt::Task<std::optional<RangeList>> load_ranges(RangeConfig config, std::string url) {
  std::error_code ec;
  fs::create_directories(config.cache_dir, ec);  // a failure shows in the steps below
  const fs::path file = config.cache_dir / cache_file_name(url);

  if (fresh(file, config.now())) {
    // A fresh file that cannot be read or parsed falls through to the download.
    if (auto cached = read_cached(file)) co_return cached;
  }
  auto downloaded = co_await download(url);
  if (downloaded) {
    // The text is stored as received, so `read_cached` parses it again later. A failed write costs
    // only the caching: the ranges are still answered.
    if (!tavro::files::write_whole_file(file, downloaded->first)) {
      tavro::log::log(tavro::log::Level::warn, kLogTarget,
                      "could not cache the address list " + url + " in " + file.string());
    }
    co_return std::move(downloaded->second);
  }
  tavro::log::log(tavro::log::Level::warn, kLogTarget,
                  "could not fetch the address list " + url + ": " + downloaded.error());
  // Age is not checked here: old ranges are preferred to none, and nothing is answered only when
  // no cached copy parses.
  co_return read_cached(file);
}

}  // namespace tavro_mox::botlogs
