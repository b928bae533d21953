#pragma once

// The records of scheduled work: the background runner's status, its setting beside what is
// installed (`background::BackgroundStatus`), and a row of the run log (`runlog::RunEntry`). Both
// are only ever sent, as MessagePack maps.

#include <cstdint>
#include <string>

#include "records/open_word.hpp"
#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

struct BackgroundStatus {
  bool enabled = false;
  bool installed = false;
  std::int64_t last_tick = 0;
  std::string exe;
  std::string log_path;
  std::int64_t interval_secs = 0;
  std::string error;

  friend bool operator==(const BackgroundStatus&, const BackgroundStatus&) = default;
};

constexpr auto describe(tavro::codec::type_t<BackgroundStatus>) {
  using namespace tavro::codec;
  using B = BackgroundStatus;
  return record<B>("BackgroundStatus", field<&B::enabled>("enabled", doc("The setting.")),
                   field<&B::installed>("installed",
                                        doc("A launchd definition exists for this executable.")),
                   field<&B::last_tick>("last_tick", doc("Unix time of the last `tick`, 0 when it "
                                                         "has never run.")),
                   field<&B::exe>("exe"), field<&B::log_path>("log_path"),
                   field<&B::interval_secs>("interval_secs"),
                   field<&B::error>("error", doc("Non-empty when installing or removing the agent "
                                                 "failed.")))
      .in("tavro_mox::background");
}

// What a scheduled run ran: a monitor, a probe or a background pass.
enum class RunKind { monitor, probe, tick };

constexpr auto describe(tavro::codec::type_t<RunKind>) {
  return tavro::codec::enumeration<RunKind>("RunKind", "monitor", "probe", "tick")
      .in("tavro_mox::runlog")
      .doc("What a scheduled run ran: a monitor, a probe or a background pass.");
}

// How a scheduled run went, or that it is still running.
enum class RunStatus { ok, failed, skipped, running };

constexpr auto describe(tavro::codec::type_t<RunStatus>) {
  return tavro::codec::enumeration<RunStatus>("RunStatus", "ok", "failed", "skipped", "running")
      .in("tavro_mox::runlog")
      .doc("How a scheduled run went, or that it is still running.");
}

// A row of `run_log`: one scheduled run. Kind and status as stored: a word a later version
// wrote is kept as read.
struct RunEntry {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  tavro::codec::OpenEnum<RunKind> kind;
  std::int64_t job_id = 0;
  std::string label;
  std::string runner;
  tavro::codec::OpenEnum<RunStatus> status;
  std::string error;
  std::string detail;
  std::int64_t started_at = 0;
  std::int64_t finished_at = 0;
  std::int64_t next_attempt_at = 0;
  std::string created_at;

  friend bool operator==(const RunEntry&, const RunEntry&) = default;
};

constexpr auto describe(tavro::codec::type_t<RunEntry>) {
  using namespace tavro::codec;
  using R = RunEntry;
  return record<R>("RunEntry", field<&R::id>("id"), field<&R::project_id>("project_id"),
                   field<&R::kind>("kind"), field<&R::job_id>("job_id"), field<&R::label>("label"),
                   field<&R::runner>("runner"), field<&R::status>("status"),
                   field<&R::error>("error"), field<&R::detail>("detail"),
                   field<&R::started_at>("started_at"), field<&R::finished_at>("finished_at"),
                   field<&R::next_attempt_at>("next_attempt_at"),
                   field<&R::created_at>("created_at"))
      .in("tavro_mox::runlog")
      .doc("A run-log row as the UI shows it.");
}

}  // namespace tavro_mox::records
