/*
 * Fetches a web address, extracts its readable text and packs that into the JSON a judge receives.
 * page_text runs in stages, parse, fetch, extract and word count, and the first stage that fails
 * ends it with a sentence for the user. page_state then combines a successful result with the
 * question.
 */
#include "jev/page.hpp"

#include <fmt/format.h>

#include <utility>

#include "jev/fetch.hpp"
#include "page/extract.hpp"
#include "tavro/text.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::jev {

namespace {

// Whether `text` has at least `least` words (runs of characters that are not Unicode white
// space); stops counting there.
bool has_words(std::string_view text, std::size_t least) {
  std::size_t words = 0;
  while (words < least && !tavro::text::next_word(text).empty()) ++words;
  return words >= least;
}

}  // namespace

// `url` is taken by value because the coroutine may suspend: a reference to the caller's string
// could dangle by then.
tavro::rt::Task<std::expected<PageText, std::string>> page_text(std::string url,
                                                                std::uint64_t timeout_seconds,
                                                                web::http::Trust trust) {
  using Failure = std::unexpected<std::string>;
  auto parsed = web::http::parse_absolute(tavro::text::trim_unicode(url));
  if (!parsed) co_return Failure(fmt::format("invalid URL: {}", parsed.error()));
  auto fetched = co_await fetch_text(std::move(*parsed), timeout_seconds, std::move(trust));
  if (!fetched) co_return Failure(std::move(fetched.error()));

  page::ReadableText readable = page::readable_text(fetched->url, fetched->body);
  // Text of 19 words fails here and text of 20 passes; the count stops at the limit, so a long
  // page costs no more.
  if (!has_words(readable.text, kMinJudgedWords)) co_return Failure(std::string(kTooLittleText));
  co_return PageText{std::move(readable.url), std::move(readable.title), std::move(readable.text)};
}

// nlohmann::json sorts object keys, so the dumped order doesn't follow the order written here.
nlohmann::json page_state(std::string_view question, const PageText& page) {
  return {{"query", question},
          {"page", {{"url", page.url}, {"title", page.title}, {"text", page.text}}}};
}

}  // namespace tavro_mox::jev
