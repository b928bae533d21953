#pragma once

// The stored form of the replies that share of voice counts: each reply's day and the distinct
// hosts it cites (the table `citation_hosts`), worked out with the URL parser when the probe
// writes the row, and for rows stored before that when their project is first counted. The
// database's triggers keep the counts by day (`voice_days`, `voice_host_days`) that share of
// voice reads, as rows are worked out and deleted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/rt/executor.hpp"
#include "tavro_db/pool.hpp"

namespace tavro_mox::visibility {

// A project's counts, as project deletion asks for them (app/projects), after its probes; bound:
// the project id. Deleting a probe deletes its hosts and takes it off the counts (the
// triggers), but leaves the count rows themselves, with the project's questions and the hosts
// it was cited beside; these take them too.
inline constexpr std::string_view kDeleteProjectCounts[] = {
    "DELETE FROM citation_hosts WHERE project_id = ?",
    "DELETE FROM voice_days WHERE project_id = ?",
    "DELETE FROM voice_host_days WHERE project_id = ?",
};

// A stored reply as share of voice reads it.
struct StoredReply {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string engine;
  bool mentioned = false;
  bool answered = false;  // an empty `error`
  std::vector<std::string> cited_urls;
  std::string created_at;
};

// The day of a stored `created_at` (days since 1970-01-01): its first 10 bytes as YYYY-MM-DD;
// none when they do not read as one.
[[nodiscard]] std::optional<std::int64_t> reply_day(std::string_view created_at);

// The statements that store a reply's day and hosts and mark it worked out, in the order they
// run; the mark comes last, so a reply whose hosts were not all written is worked out again.
[[nodiscard]] std::vector<std::pair<std::string_view, tavro_db::Params>> reply_index_statements(
    const StoredReply& reply);

// Works out every row of the project not yet worked out, in one transaction.
tavro::rt::Task<tavro_db::Result<void>> index_project_replies(tavro_db::Pool pool,
                                                              std::int64_t project_id);

}  // namespace tavro_mox::visibility
