#pragma once

// Decoding of the positional argument arrays that commands receive. Every command of one shape
// shares one tuple type below; `decode<Args>(bytes)` gives the tuple or the framework's decoding
// error ("failed to decode command arguments: …"). Commands without arguments do not read their
// body and have no decoder. A command whose argument is a described record (such as the settings
// form) decodes with the same `decode<std::tuple<Record>>`.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "records/open_word.hpp"
#include "tavro/codec/args.hpp"
#include "tavro/codec/describe.hpp"
#include "tavro/error.hpp"

namespace tavro_mox::records {

// Who spoke a turn of a fix conversation: the user, or the model.
enum class TurnRole { user, assistant };

constexpr auto describe(tavro::codec::type_t<TurnRole>) {
  return tavro::codec::enumeration<TurnRole>("TurnRole", "user", "assistant")
      .in("tavro_mox::ai")
      .doc("Who spoke a turn of a fix conversation: the user, or the model.");
}

// One earlier turn of a fix conversation: what the user asked or the model's final answer.
struct FixTurn {
  tavro::codec::OpenEnum<TurnRole> role;  // any other word is accepted and kept
  std::string text;

  friend bool operator==(const FixTurn&, const FixTurn&) = default;
};

constexpr auto describe(tavro::codec::type_t<FixTurn>) {
  using namespace tavro::codec;
  return record<FixTurn>("FixTurn", field<&FixTurn::role>("role"), field<&FixTurn::text>("text"))
      .in("tavro_mox::ai")
      .doc(
          "One earlier turn of a fix conversation: what was asked (`user`) or the\n"
          "model's final answer (`assistant`). Tool calls inside a turn aren't kept: the\n"
          "answer summarizes what was read and written, and that is what a reply needs.");
}

}  // namespace tavro_mox::records

namespace tavro_mox::records::args {

using Int = std::int64_t;
using Text = std::string;
using Texts = std::vector<std::string>;

// One integer: `id`, `project_id`, `crawl_id`, `report_id`, `page_id` or `limit`.
using OneInt = std::tuple<Int>;
// One text: `path`, `html` or `question`.
using OneText = std::tuple<Text>;
// `enabled`.
using OneBool = std::tuple<bool>;
// `content` and `keyword` / `question`.
using TwoTexts = std::tuple<Text, Text>;
// `project_id` and `path` / `url`.
using IntText = std::tuple<Int, Text>;
// `id` and `approved` / `enabled`.
using IntBool = std::tuple<Int, bool>;
// `a_id`, `b_id` / `project_id`, `limit`.
using TwoInts = std::tuple<Int, Int>;
// create_project: `name`, `site_url`, `local_path`.
using ThreeTexts = std::tuple<Text, Text, Text>;
// save_generated: `project_id`, `rel_path`, `content`.
using IntTwoTexts = std::tuple<Int, Text, Text>;
// run_fix: `project_id`, `prompt`, `history`.
using RunFix = std::tuple<Int, Text, std::vector<FixTurn>>;
// analyze_page: `url`, `keyword`, `recipe`, `locale`.
using FourTexts = std::tuple<Text, Text, Text, Text>;
// update_project (`id`, `name`, `site_url`, `local_path`) and compare_competitor (`project_id`,
// `url`, `query`, `competitor_url`).
using IntThreeTexts = std::tuple<Int, Text, Text, Text>;
// probe_citations: `project_id`, `url`, `query`, `engines`.
using ProbeCitations = std::tuple<Int, Text, Text, Texts>;
// export_agency_pack: `project_id`, `crawl_id`, `dest_dir`, `report_html`.
using ExportPack = std::tuple<Int, Int, Text, Text>;
// analyze_and_save: `project_id`, `url`, `keyword`, `recipe`, `locale`.
using IntFourTexts = std::tuple<Int, Text, Text, Text, Text>;
// create_monitor: `project_id`, `url`, `keyword`, `recipe`, `interval_hours`.
using CreateMonitor = std::tuple<Int, Text, Text, Text, Int>;
// probe_cluster: `project_id`, `url`, `question`, `variants`, `engines`.
using ProbeCluster = std::tuple<Int, Text, Text, Texts, Texts>;
// create_probe_schedule: `project_id`, `url`, `query`, `engines`, `interval_hours`.
using CreateProbeSchedule = std::tuple<Int, Text, Text, Texts, Int>;
// crawl_site: `project_id`, `seed_url`, `keyword`, `recipe`, `locale`, `max_pages`.
using CrawlSite = std::tuple<Int, Text, Text, Text, Text, Int>;

// Decodes a command's argument bytes into its argument tuple. Reads nothing but `bytes`.
template <class Args>
std::expected<Args, tavro::Error> decode(std::span<const std::uint8_t> bytes) {
  auto args = tavro::codec::msgpack::decode_args<Args>(bytes);
  if (!args) return std::unexpected(tavro::Error::from_decode(args.error()));
  return std::move(*args);
}

}  // namespace tavro_mox::records::args
