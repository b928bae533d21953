#include "audit/remote/pagespeed.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "audit/check.hpp"
#include "tavro/codec/outside_json.hpp"
#include "tavro/secrets.hpp"
#include "tavro/text.hpp"
#include "web/http/client.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::audit::remote {
namespace {

using nlohmann::json;

// PageSpeed answers carry the whole Lighthouse result (often a few MB); anything far beyond
// that is not an answer worth holding.
constexpr std::size_t kMaxPageSpeedBytes = 32u * 1024 * 1024;

constexpr CheckMeta kScore = catalogue_entry("perf_score");
// The check that stands in for the score when there is none: the score's entry under a plainer
// label, counting in no score.
constexpr CheckMeta kNotMeasured{kScore.id, kScore.category, "Performance", 0};
constexpr CheckMeta kLcp = catalogue_entry("lcp");
constexpr CheckMeta kCls = catalogue_entry("cls");
constexpr CheckMeta kTbt = catalogue_entry("tbt");
constexpr CheckMeta kFcp = catalogue_entry("fcp");

// The member `name` of an object, or nothing (absent member, or not an object).
const json* member(const json* value, std::string_view name) {
  if (value == nullptr || !value->is_object()) return nullptr;
  auto it = value->find(name);
  if (it == value->end()) return nullptr;
  return &*it;
}

std::optional<double> number_at(const json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// The score on a 0–100 scale, halves away from zero.
std::int32_t percent(double fraction) {
  const double rounded = std::round(fraction * 100.0);
  if (!(rounded >= std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (rounded > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

Status grade(double value, double pass_at_most, double warn_at_most) {
  if (value <= pass_at_most) return Status::pass;
  if (value <= warn_at_most) return Status::warn;
  return Status::fail;
}

// The failure text of the client without the request address (which may hold the key).
std::string without_address(const web::http::Error& error) {
  if (!error.cause().empty()) return error.cause();
  return "the request failed";
}

}  // namespace

// The one check of a measurement that did not happen; its detail quotes the service at times,
// and never a secret of the process (the key travels in the request's query).
std::vector<records::Check> not_measured(std::string detail) {
  std::vector<records::Check> out;
  out.push_back(
      make(kNotMeasured, Status::info, tavro::secrets::without_secrets(std::move(detail))));
  return out;
}

std::vector<records::Check> pagespeed_checks(const json& answer, std::string_view strategy) {
  const json* lighthouse = member(&answer, "lighthouseResult");
  const auto score_value =
      number_at(member(member(member(lighthouse, "categories"), "performance"), "score"));
  if (!score_value) return not_measured("PageSpeed returned no performance score for this URL.");

  std::vector<records::Check> out;
  const std::int32_t score = percent(*score_value);
  const Status score_status = score > 89 ? Status::pass : score >= 50 ? Status::warn : Status::fail;
  out.push_back(make(kScore, score_status,
                     fmt::format("PageSpeed performance score {}/100 ({}).", score, strategy)));

  const json* audits = member(lighthouse, "audits");
  auto metric = [&](std::string_view name) {
    return number_at(member(member(audits, name), "numericValue"));
  };
  if (auto lcp = metric("largest-contentful-paint")) {
    out.push_back(make(kLcp, grade(*lcp, 2500, 4000),
                       fmt::format("LCP {:.1f}s (good ≤ 2.5s).", *lcp / 1000.0)));
  }
  if (auto cls = metric("cumulative-layout-shift")) {
    out.push_back(
        make(kCls, grade(*cls, 0.1, 0.25), fmt::format("CLS {:.3f} (good ≤ 0.10).", *cls)));
  }
  if (auto tbt = metric("total-blocking-time")) {
    out.push_back(make(kTbt, grade(*tbt, 200, 600),
                       fmt::format("TBT {:.0f}ms (proxy for INP; good ≤ 200ms).", *tbt)));
  }
  if (auto fcp = metric("first-contentful-paint")) {
    out.push_back(make(kFcp, grade(*fcp, 1800, 3000),
                       fmt::format("FCP {:.1f}s (good ≤ 1.8s).", *fcp / 1000.0)));
  }
  return out;
}

rt::Task<std::vector<records::Check>> run_pagespeed(PageSpeedConfig config, std::string page_url) {
  const std::string strategy = config.strategy.empty() ? "mobile" : config.strategy;
  std::vector<std::pair<std::string, std::string>> query{
      {"url", std::move(page_url)}, {"category", "performance"}, {"strategy", strategy}};
  const std::string key(tavro::text::trim_unicode(config.key));
  if (!key.empty()) query.emplace_back("key", key);

  web::http::Request request = web::http::get_with_timeout(
      config.endpoint + "/pagespeedonline/v5/runPagespeed", config.timeout_seconds);
  request.query(std::move(query)).body_limit(kMaxPageSpeedBytes + 1);
  auto response = co_await request.send();
  if (!response) {
    co_return not_measured(
        fmt::format("PageSpeed request failed: {}", without_address(response.error())));
  }
  const std::uint16_t status = response->status();
  if (status < 200 || status > 299) {
    co_return not_measured(fmt::format(
        "PageSpeed API returned HTTP {} (rate limit or invalid key — add a key in Settings).",
        status));
  }
  auto body = co_await web::http::read_bytes(std::move(*response), kMaxPageSpeedBytes + 1);
  if (!body) {
    co_return not_measured(fmt::format("PageSpeed parse error: {}", without_address(body.error())));
  }
  if (body->size() > kMaxPageSpeedBytes) {
    co_return not_measured("PageSpeed parse error: the answer is too large");
  }
  // The answer carries the page's screenshots as data URLs, a full-page one of megabytes for a
  // long page: no string is longer than the answer may be, nor nested deeper than the bound.
  auto answer = tavro::codec::read_outside_json(
      *body, {.max_bytes = kMaxPageSpeedBytes, .max_string = kMaxPageSpeedBytes});
  if (!answer) {
    co_return not_measured(fmt::format("PageSpeed parse error: {}", answer.error().text));
  }
  co_return pagespeed_checks(*answer, strategy);
}

}  // namespace tavro_mox::audit::remote
