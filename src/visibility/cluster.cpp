/*
 * Measures whether a page stays cited when the same question is worded differently, and gets other
 * wordings from an AI model. A cluster run reduces the question and its variants to distinct
 * wordings, starts one probe per wording through `jev::fan_out`, and adds the finished probes up
 * into totals and a verdict. The suggestion path is separate: it sends one prompt to the model and
 * cleans the reply line by line. Both paths check their input before reading the settings, and
 * they share no state, so the user can edit suggestions before passing them back as variants.
 */
#include "visibility/cluster.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>
#include <span>
#include <utility>

#include "fixes/agent_provider.hpp"
#include "jev/fan_out.hpp"
#include "tavro/secrets.hpp"
#include "tavro/text.hpp"
#include "tavro/unicode.hpp"
#include "tavro_ai/chat.hpp"
#include "visibility/engines.hpp"
#include "visibility/history.hpp"
#include "visibility/probe.hpp"

namespace tavro_mox::visibility {

namespace {

// The demand for one question per line is what `reply_wordings` relies on, since it splits the
// reply at line feeds. Numbering is stripped there anyway, in case the model adds it.
constexpr std::string_view kVariantPrompt =
    "Rewrite this question three ways that different people would type into an AI assistant "
    "when they want the same thing: one shorter, one more specific, one in everyday words. Keep "
    "the language of the question. Answer with the three questions only, one per line, no "
    "numbering.";

// The probe of one wording; its failure is the wording's `error`.
tavro::rt::Task<records::ClusterQuestion> probe_wording_task(Services services,
                                                             ProbeSettings settings,
                                                             ProbeRequest request) {
  records::ClusterQuestion question;
  // Copied before `request` is moved into the probe, so that a failed wording still says which
  // question it was.
  question.query = request.query;
  auto outcome = co_await run_probe(std::move(services), std::move(settings), std::move(request));
  if (outcome) {
    question.results = std::move(outcome->results);
  } else {
    question.error = std::move(outcome.error());
  }
  co_return question;
}

// The length of the marker character at the start of `text` that `markers` lists, 0 for none.
std::size_t marker_at(std::string_view text, std::span<const std::string_view> markers) {
  for (std::string_view marker : markers) {
    if (text.starts_with(marker)) return marker.size();
  }
  return 0;
}

// Whole strings rather than single chars, because the bullet takes three bytes in UTF-8 and has to
// be removed in one piece.
constexpr std::array<std::string_view, 5> kNumbering = {")", "*", "-", ".", "\u2022"};
constexpr std::array<std::string_view, 5> kQuotes = {"\"", "\u00ab", "\u00bb", "\u201c", "\u201d"};

// Removes digits and markers in any mix until something else comes first: "12) best crm" becomes "
// best crm". A space also ends the loop, so the caller trims afterwards.
std::string_view strip_numbering(std::string_view line) {
  while (!line.empty()) {
    if (line.front() >= '0' && line.front() <= '9') {
      line.remove_prefix(1);
      continue;
    }
    const std::size_t n = marker_at(line, kNumbering);
    if (n == 0) break;
    line.remove_prefix(n);
  }
  return line;
}

// Each round takes at most one quote from the front and one from the back, and the loop ends after
// a round that removes nothing. Nested quotes therefore come off in successive rounds, and the two
// ends need not match.
std::string_view strip_quotes(std::string_view line) {
  for (bool changed = true; changed && !line.empty();) {
    changed = false;
    if (const std::size_t n = marker_at(line, kQuotes)) {
      line.remove_prefix(n);
      changed = true;
    }
    for (std::string_view quote : kQuotes) {
      if (line.ends_with(quote)) {
        line.remove_suffix(quote.size());
        changed = true;
        break;
      }
    }
  }
  return line;
}

}  // namespace

// The question goes first, so it has priority over the variants for a place and for its spelling.
// With "Best CRM", " best  crm " and "Top CRM", the second collapses and lowers to the same key as
// the first, leaving "Best CRM" and "Top CRM".
std::vector<std::string> cluster_wordings(std::string_view question,
                                          const std::vector<std::string>& variants) {
  std::vector<std::string> kept;
  std::set<std::string> lowered;
  const auto consider = [&](std::string_view candidate) {
    if (kept.size() >= kClusterWordings) return;
    std::string wording = tavro::text::collapse_white_space(candidate);
    if (wording.empty()) return;
    if (!lowered.insert(tavro::unicode::lower(wording)).second) return;
    kept.push_back(std::move(wording));
  };
  consider(question);
  for (const std::string& variant : variants) consider(variant);
  return kept;
}

// A wording whose probe failed has no results, so it adds nothing to the totals and has no say in
// the verdict, but it stays in the report with its error.
records::ClusterReport add_up(std::vector<records::ClusterQuestion> questions) {
  records::ClusterReport report;
  std::vector<records::ClusterHost> hosts;
  std::size_t answered = 0;
  std::size_t citing = 0;
  for (records::ClusterQuestion& question : questions) {
    question.answers = 0;
    question.cited = 0;
    std::set<std::string> named;
    for (const records::CitationResult& result : question.results) {
      // A failed engine gave no answer, so it counts neither for nor against the citation. An
      // engine that fails for every wording gets no entry in `report.engines`.
      if (!result.error.empty()) continue;
      ++question.answers;
      if (result.cited) ++question.cited;
      if (result.cited && result.exact_page) ++report.exact;
      auto engine =
          std::ranges::find(report.engines, result.engine, &records::ClusterEngine::engine);
      if (engine == report.engines.end()) {
        report.engines.push_back({result.engine, 0, 0});
        // The `push_back` may have reallocated the vector, so the iterator has to be taken afresh.
        engine = std::prev(report.engines.end());
      }
      ++engine->answers;
      if (result.cited) ++engine->cited;
      for (const std::string& host : result.competitors) {
        auto entry = std::ranges::find(hosts, host, &records::ClusterHost::host);
        if (entry == hosts.end()) {
          hosts.push_back({host, 0, 0});
          entry = std::prev(hosts.end());
        }
        ++entry->answers;
        // `answers` rises with each listing, while this set lets a host count once per wording:
        // named by three engines for one wording, it gets 3 answers but 1 question.
        named.insert(host);
      }
    }
    for (records::ClusterHost& host : hosts) {
      if (named.contains(host.host)) ++host.questions;
    }
    report.answers += question.answers;
    report.cited += question.cited;
    if (question.answers > 0) {
      ++answered;
      if (question.cited > 0) ++citing;
    }
  }
  // Only wordings with at least one answer are weighed. Of four wordings, one unanswered and three
  // cited gives 3 == 3, stable; if only two of those three were cited, the verdict is wording.
  if (answered == 0) {
    report.verdict = records::ClusterVerdict::unknown;
  } else if (citing == answered) {
    report.verdict = records::ClusterVerdict::stable;
  } else if (citing > 0) {
    report.verdict = records::ClusterVerdict::wording;
  } else {
    report.verdict = records::ClusterVerdict::absent;
  }
  // Hosts named for a single wording go before the sort and the cut, so they can't take a
  // recurring host's place. Names are unique in the list, which makes the final comparison a full
  // tie-break.
  std::erase_if(hosts, [](const records::ClusterHost& host) { return host.questions < 2; });
  std::ranges::sort(hosts, [](const records::ClusterHost& a, const records::ClusterHost& b) {
    if (a.questions != b.questions) return a.questions > b.questions;
    if (a.answers != b.answers) return a.answers > b.answers;
    return a.host < b.host;
  });
  if (hosts.size() > kRecurringHosts) hosts.resize(kRecurringHosts);
  report.recurring = std::move(hosts);
  report.questions = std::move(questions);
  return report;
}

std::vector<std::string> reply_wordings(std::string_view reply, std::string_view question) {
  const std::string asked = tavro::unicode::lower(tavro::text::trim_unicode(question));
  std::vector<std::string> out;
  std::set<std::string> accepted;
  std::string_view rest = reply;
  while (!rest.empty() && out.size() < kSuggestedWordings) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without the npos case, `end + 1` would wrap to 0 and the last line would be read again and
    // again.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = tavro::text::trim_unicode(line);
    // The order matters: `1. "Best CRM?"` loses its number, then the space that would hide the
    // quote, then the quotes.
    line = tavro::text::trim_unicode(strip_numbering(line));
    line = tavro::text::trim_unicode(strip_quotes(line));
    if (line.size() < 4) continue;
    std::string lowered = tavro::unicode::lower(line);
    // The lowered text serves only for comparison; the line is kept in the model's own letter
    // case.
    if (lowered == asked || !accepted.insert(std::move(lowered)).second) continue;
    out.emplace_back(line);
  }
  return out;
}

tavro::rt::Task<std::expected<records::ClusterReport, std::string>> probe_cluster(
    Services services, std::int64_t project_id, std::string url, std::string question,
    std::vector<std::string> variants, std::vector<std::string> engines) {
  const std::string page(tavro::text::trim_unicode(url));
  if (page.empty()) co_return std::unexpected(std::string(kUrlRequired));
  std::vector<std::string> wordings = cluster_wordings(question, variants);
  if (wordings.size() < 2) co_return std::unexpected(std::string(kClusterNeedsWordings));
  // Read once, so every wording is probed with the same settings.
  const ProbeSettings settings = co_await services.settings();
  const std::vector<AnswerEngine> asked = engines_from_names(engines);

  std::vector<tavro::rt::Task<records::ClusterQuestion>> jobs;
  jobs.reserve(wordings.size());
  for (std::string& wording : wordings) {
    ProbeRequest request;
    request.url = page;
    request.query = std::move(wording);
    request.engines = asked;
    request.project_id = project_id;
    jobs.push_back(probe_wording_task(services, settings, std::move(request)));
  }
  std::vector<records::ClusterQuestion> questions =
      co_await jev::fan_out<records::ClusterQuestion>(std::move(jobs));
  // One probe that ran is enough for a report. It may still hold only failed engines, in which
  // case `add_up` answers unknown.
  const bool any_answered = std::ranges::any_of(
      questions, [](const records::ClusterQuestion& q) { return q.error.empty(); });
  if (!any_answered) {
    co_return std::unexpected(questions.empty() ? std::string() : questions.front().error);
  }
  co_return add_up(std::move(questions));
}

tavro::rt::Task<std::expected<std::vector<std::string>, std::string>> suggest_variants(
    Services services, std::string question) {
  const std::string asked(tavro::text::trim_unicode(question));
  if (asked.empty()) co_return std::unexpected(std::string(kTypeTheQuestion));
  const ProbeSettings settings = co_await services.settings();
  // A key of nothing but white space counts as missing, and no request is made.
  if (tavro::text::trim_unicode(settings.ai_api_key).empty()) {
    co_return std::unexpected(std::string(kVariantsNeedKey));
  }
  const tavro_ai::Provider provider = fixes::agent_provider(settings.ai_provider);
  tavro_ai::AiBuilder builder = services.ai ? services.ai() : tavro_ai::Ai::builder();
  builder.key(provider, settings.ai_api_key).text_model_for(provider, settings.ai_model);
  tavro_ai::Chat chat(builder.build());
  chat.model(settings.ai_model).provider(provider).max_tokens(kVariantTokens);
  std::string prompt = std::string(kVariantPrompt) + "\n\nQuestion: " + asked;
  auto reply = co_await tavro_ai::chat::ask(std::move(chat), std::move(prompt));
  if (!reply) {
    // The provider's error text could repeat the key, so the key is handed over for concealing
    // before the text is shown.
    const std::array<std::string, 1> secrets{settings.ai_api_key};
    co_return std::unexpected(
        tavro::secrets::without_secrets(reply.error().concealing(secrets).display()));
  }
  // The list can be empty when no line of the reply survives the cleaning; that is not treated as
  // an error.
  co_return reply_wordings(reply->text, asked);
}

}  // namespace tavro_mox::visibility
