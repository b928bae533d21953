/*
 * Collects what a site offers to crawlers: its robots.txt, its llms.txt and the answer it gives to
 * a request sent with a search bot's User-Agent. The three requests run one after another and fill
 * one SiteFiles; a failed one does not stop those after it. The llms.txt body goes through
 * parse_llms_txt, which hands list lines to parse_link, and the start of the page answer goes
 * through classify_ai_answer. Both work on their arguments alone and need no network.
 */
#include "analysis/site_files.hpp"

#include <array>

#include "analysis/encoding.hpp"
#include "analysis/http_text.hpp"
#include "analysis/intl.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::seo {
namespace {

using intl::trim;
using intl::trim_start;
using tavro::text::ascii_lower;

// Reads one list line, so "- [Docs](/d): Guide" gives the title "Docs", the address "/d" and the
// description "Guide". The line must not be empty, because its first character is dropped as the
// bullet. A line that lacks a bracket or has an empty address adds nothing; an empty title or
// description is accepted.
void parse_link(std::string_view line, const std::string& section, LlmsTxt& out) {
  std::string_view rest = trim_start(line.substr(1));
  if (!rest.starts_with("[")) return;
  rest.remove_prefix(1);
  auto close = rest.find("](");
  if (close == std::string_view::npos) return;
  std::string_view title = trim(rest.substr(0, close));
  rest = rest.substr(close + 2);
  auto paren = rest.find(')');
  if (paren == std::string_view::npos) return;
  std::string_view address = trim(rest.substr(0, paren));
  if (address.empty()) return;
  rest = trim_start(rest.substr(paren + 1));
  std::string_view description;
  if (rest.starts_with(":")) description = trim(rest.substr(1));
  out.links.push_back(
      LlmsLink{std::string(title), std::string(address), std::string(description), section});
}

// The markers must be written in lower case, since they are searched for in lower-cased text.
constexpr std::array<std::string_view, 6> kChallengeMarkers{
    "just a moment",        "cf-chl",
    "challenge-platform",   "checking your browser",
    "verify you are human", "attention required"};

}  // namespace

LlmsTxt parse_llms_txt(std::string_view text) {
  LlmsTxt out;
  std::string section;
  bool summary_open = false;
  std::size_t start = 0;
  // `start` may equal the size, which reads the empty line after a final line break; the last line
  // then sets it to size + 1, and that ends the loop. Without the + 1 a text would never finish.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view raw = text.substr(start, last ? std::string_view::npos : end - start);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    start = last ? text.size() + 1 : end + 1;

    std::string_view line = trim(raw);
    if (line.empty()) continue;
    const bool single = line.size() == 1;
    // Only the first "# " heading becomes the title. Later ones fall through to the branch that
    // ignores headings.
    if (!single && line.starts_with("# ") && out.title.empty()) {
      out.title = std::string(trim(line.substr(2)));
      summary_open = true;
    } else if (!single && line.starts_with("## ")) {
      section = std::string(trim(line.substr(3)));
      out.sections.push_back(section);
      summary_open = false;
    } else if (!single && line.starts_with("#")) {
      // Other headings and comments carry nothing.
    } else if (line.starts_with(">")) {
      std::string_view quote = trim(line.substr(1));
      // Between the title and the first section, quote lines are joined with spaces: "> a" and ">
      // b" give "a b". Outside that stretch a quote counts only while there is neither a summary
      // nor a link, which covers files without a title.
      if (summary_open) {
        if (!out.summary.empty()) out.summary.push_back(' ');
        out.summary.append(quote);
      } else if (out.summary.empty() && out.links.empty()) {
        out.summary = std::string(quote);
      }
    } else if (line.starts_with("-") || line.starts_with("*")) {
      parse_link(line, section, out);
    }
  }
  return out;
}

AiFetchOutcome classify_ai_answer(std::uint16_t status, bool cf_mitigated,
                                  std::string_view body_start) {
  const std::string lower = ascii_lower(encoding::utf8_lossy(body_start.substr(0, kAiViewBytes)));
  bool challenged = cf_mitigated;
  for (auto marker : kChallengeMarkers) {
    if (lower.find(marker) != std::string::npos) challenged = true;
  }
  // Must come before the status tests: a 403 whose body says "Just a moment" is a challenge and
  // would otherwise be reported as blocked. Statuses not named below, 404 and 500 among them, give
  // `ok`.
  if (challenged) return AiFetchOutcome::challenged;
  if (status == 401 || status == 403 || status == 451) return AiFetchOutcome::blocked;
  if (status == 429 || status == 503) return AiFetchOutcome::limited;
  return AiFetchOutcome::ok;
}

// `page_url` is taken by value so that the coroutine keeps its own copy across every co_await. The
// timeout is handed to each request separately and does not limit the whole.
rt::Task<SiteFiles> fetch_site_files(std::uint64_t timeout_seconds, url::Url page_url) {
  SiteFiles files;

  if (auto robots_url = url::Url::parse("/robots.txt", &page_url)) {
    auto response = co_await http::get(*robots_url, timeout_seconds).send();
    if (response) {
      const std::uint16_t status = response->status();
      // A 404 stores an empty rule set but does not set has_robots_txt. After a 2xx answer the
      // flag is set before the body is read, so it can be true while no rules were stored.
      if (status == 404) {
        files.robots = robots::RobotsTxt{};
      } else if (status >= 200 && status <= 299) {
        files.has_robots_txt = true;
        auto text = co_await http::read_text(std::move(*response));
        if (text) files.robots = robots::parse(*text);
      }
    }
  }

  if (auto llms_url = url::Url::parse("/llms.txt", &page_url)) {
    auto response = co_await http::get(*llms_url, timeout_seconds).send();
    if (response && response->status() >= 200 && response->status() <= 299) {
      auto text = co_await http::read_text(std::move(*response));
      // An unreadable body still counts as a present file. A body that starts with "<" does not,
      // because some sites answer every path with status 200 and an HTML page.
      if (!text) {
        files.has_llms_txt = true;
      } else if (!trim_start(*text).starts_with("<")) {
        files.llms = parse_llms_txt(*text);
        files.has_llms_txt = true;
      }
    }
  }

  AiCrawlerView view{.url = page_url.href(), .bot = "OAI-SearchBot"};
  auto response = co_await http::get(page_url, timeout_seconds)
                      .header("User-Agent", std::string(kOaiSearchBotUserAgent))
                      .send();
  if (!response) {
    view.status = 0;
    view.outcome = AiFetchOutcome::failed;
  } else {
    view.status = response->status();
    const bool cf_mitigated = response->header("cf-mitigated").has_value();
    std::string body;
    while (body.size() < kAiViewBytes) {
      auto piece = co_await response->chunk();
      // `!piece` is the transfer error, `!*piece` the regular end of the body.
      if (!piece || !*piece) break;  // a transfer error simply ends the reading
      body.append(**piece);
    }
    // The last piece can carry the body past the limit, so the excess is cut off.
    if (body.size() > kAiViewBytes) body.resize(kAiViewBytes);
    view.outcome = classify_ai_answer(view.status, cf_mitigated, body);
  }
  files.ai_view = std::move(view);
  co_return files;
}

}  // namespace tavro_mox::seo
