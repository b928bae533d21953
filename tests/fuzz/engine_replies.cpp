// Hands arbitrary bytes to the four answer engines' reply readers and to the judge's, as a 200
// and as a failed status: whatever an engine or TypeSafe sends, the outcome is an answer or a
// failure sentence, never a crash. An answer's cited and seen lists hold distinct trimmed web
// addresses, and matching them against a page stays within the lists.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "jev/call.hpp"
#include "tavro/text.hpp"
#include "visibility/ask.hpp"
#include "visibility/matching.hpp"
#include "visibility/services.hpp"

namespace visibility = tavro_mox::visibility;
using tavro_mox::fuzzing::check;

namespace {

void check_urls(const std::vector<std::string>& urls) {
  std::set<std::string_view> distinct;
  for (const std::string& url : urls) {
    check(url.starts_with("http"));
    check(tavro::text::trim_unicode(url) == url);
    check(distinct.insert(url).second);
  }
}

void check_answer(const visibility::EngineAnswer& answer) {
  check_urls(answer.cited);
  check_urls(answer.seen);
  const std::string page = "https://acme.test/pricing";
  const std::int64_t position = visibility::cited_position("acme.test", answer.cited);
  check(position >= 0 && static_cast<std::size_t>(position) <= answer.cited.size());
  const auto competitors = visibility::competitor_hosts("acme.test", answer.cited);
  check(competitors.size() <= answer.cited.size());
  check(std::set<std::string>(competitors.begin(), competitors.end()).size() == competitors.size());
  for (const std::string& host : competitors) {
    check(host != "acme.test" && host != visibility::kGroundingRedirectHost);
  }
  const visibility::SourceMatch match = visibility::match_sources(page, answer.cited, answer.seen);
  check(match.own_cited.size() <= answer.cited.size());
  check(match.own_seen.size() <= answer.seen.size());
  (void)visibility::classify_retrieval(page, position > 0, answer.seen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = tavro::text::utf8_lossy(bytes);
  for (const std::uint16_t status : {std::uint16_t{200}, std::uint16_t{429}}) {
    for (const visibility::AnswerEngine engine :
         {visibility::AnswerEngine::chatgpt, visibility::AnswerEngine::claude,
          visibility::AnswerEngine::perplexity, visibility::AnswerEngine::gemini}) {
      const visibility::Parsed parsed =
          visibility::read_engine_reply(engine, status, text, visibility::kReplyLimit);
      if (parsed) {
        check(status == 200);
        check_answer(*parsed);
      } else {
        check(!parsed.error().empty() && tavro::text::valid_utf8(parsed.error()));
      }
    }
    const auto judged = tavro_mox::jev::read_reply(status, text);
    if (judged) {
      check(status == 200);
      check(judged->input_tokens >= 0);
    } else {
      check(judged.error().starts_with("TypeSafe"));
    }
  }
  return 0;
}
