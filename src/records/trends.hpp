#pragma once

// The records of stored reports over time: the comparison of two reports (`trends::Comparison`
// with its `trends::CheckRef` rows) and the score series of one URL (`trends::UrlTrend`). All are
// only ever sent, as MessagePack maps.

#include <cstdint>
#include <string>
#include <vector>

#include "records/checks.hpp"
#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

// A check named in a comparison, copied from the newer report.
struct CheckRef {
  CheckName id;
  std::string label;
  CheckCategory category;
  CheckStatus status;

  friend bool operator==(const CheckRef&, const CheckRef&) = default;
};

// The difference between two stored page reports `a` (older) and `b`.
struct Comparison {
  std::string url;
  std::int64_t score_a = 0;
  std::int64_t score_b = 0;
  std::int64_t delta = 0;
  std::string created_a;
  std::string created_b;
  std::vector<CheckRef> fixed;
  std::vector<CheckRef> regressed;

  friend bool operator==(const Comparison&, const Comparison&) = default;
};

constexpr auto describe(tavro::codec::type_t<CheckRef>) {
  using namespace tavro::codec;
  using C = CheckRef;
  return record<C>("CheckRef", field<&C::id>("id"), field<&C::label>("label"),
                   field<&C::category>("category"), field<&C::status>("status"))
      .in("tavro_mox::trends");
}

constexpr auto describe(tavro::codec::type_t<Comparison>) {
  using namespace tavro::codec;
  using C = Comparison;
  return record<C>("Comparison", field<&C::url>("url"), field<&C::score_a>("score_a"),
                   field<&C::score_b>("score_b"), field<&C::delta>("delta"),
                   field<&C::created_a>("created_a"), field<&C::created_b>("created_b"),
                   field<&C::fixed>("fixed"), field<&C::regressed>("regressed"))
      .in("tavro_mox::trends");
}

// The scores of one URL over its stored reports, oldest to newest.
struct UrlTrend {
  std::string url;
  std::int64_t runs = 0;
  std::int64_t latest_score = 0;
  std::int64_t first_score = 0;
  std::int64_t delta = 0;
  std::vector<std::int32_t> scores;
  std::int64_t last_report_id = 0;
  std::string last_created_at;

  friend bool operator==(const UrlTrend&, const UrlTrend&) = default;
};

constexpr auto describe(tavro::codec::type_t<UrlTrend>) {
  using namespace tavro::codec;
  using U = UrlTrend;
  return record<U>("UrlTrend", field<&U::url>("url"), field<&U::runs>("runs"),
                   field<&U::latest_score>("latest_score"), field<&U::first_score>("first_score"),
                   field<&U::delta>("delta"), field<&U::scores>("scores"),
                   field<&U::last_report_id>("last_report_id"),
                   field<&U::last_created_at>("last_created_at"))
      .in("tavro_mox::trends");
}

}  // namespace tavro_mox::records
