#pragma once

// The records of a draft's review: the draft read as a page (`draft::DraftReport`) and how
// completely it answers a question (`draft::DraftCoverage`). Both are only ever sent, as
// MessagePack maps.

#include <cstdint>
#include <string>
#include <vector>

#include "records/checks.hpp"
#include "records/reader.hpp"
#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

// The markup a draft was written in, as detected.
enum class DraftFormat { markdown, html };

constexpr auto describe(tavro::codec::type_t<DraftFormat>) {
  return tavro::codec::enumeration<DraftFormat>("DraftFormat", "markdown", "html")
      .in("tavro_mox::draft")
      .doc("The markup a draft was written in, as detected.");
}

struct DraftReport {
  // Empty for a draft with nothing in it, which is not read at all.
  tavro::codec::OpenEnum<DraftFormat> format;
  std::string title;
  std::int32_t words = 0;
  ReaderView reader;
  std::vector<Passage> passages;
  std::vector<Check> checks;

  friend bool operator==(const DraftReport&, const DraftReport&) = default;
};

struct DraftCoverage {
  double coverage = 0;  // 0 … 4; -1 when not judged
  double confidence = 0;
  std::string word;
  std::string error;

  friend bool operator==(const DraftCoverage&, const DraftCoverage&) = default;
};

constexpr auto describe(tavro::codec::type_t<DraftReport>) {
  using namespace tavro::codec;
  using D = DraftReport;
  return record<D>(
             "DraftReport", field<&D::format>("format", doc("`markdown` or `html`, as detected.")),
             field<&D::title>("title", doc("The first H1 (Markdown) or the `<title>` (HTML).")),
             field<&D::words>("words"),
             field<&D::reader>("reader", doc("The main text as an engine extracts it, with the "
                                             "reading budget drawn in.")),
             field<&D::passages>("passages", doc("Candidate quotes, best first, with what earns "
                                                 "and costs each its score.")),
             field<&D::checks>("checks", doc("The content checks only.")))
      .in("tavro_mox::draft");
}

constexpr auto describe(tavro::codec::type_t<DraftCoverage>) {
  using namespace tavro::codec;
  using D = DraftCoverage;
  return record<D>("DraftCoverage",
                   field<&D::coverage>("coverage", doc("0\u20134; `-1` when not judged.")),
                   field<&D::confidence>("confidence"),
                   field<&D::word>("word", doc("The score in words, as the probe shows it.")),
                   field<&D::error>("error"))
      .in("tavro_mox::draft")
      .doc("How completely the draft answers a question, judged by Jev.");
}

}  // namespace tavro_mox::records
