#pragma once

// The citation probe: every selected engine is asked the question at the same time, each
// answer is matched against the probed page and its site and searched for the brand's names,
// and, with a TypeSafe key, the page is fetched once and every answer judged. Each engine's
// outcome, failures included, becomes one `citations` row, written whole once all engines have
// answered and the judge has finished; each engine's result goes to `Services::progress` as soon
// as that engine has answered, before the judge has seen it. A probe with alerts compares each
// answer with the newest earlier successful probe of the page on the engine and writes
// `citation_gained`, `citation_lost` and `citation_misrepresented` alerts.
//
// Secondary reads and writes (project name, newest report, earlier rows, inserts) degrade what
// is recorded and never end the probe; a database that takes no writes (busy, full) or a failed
// commit stores nothing, and the results answered say so in `not_saved` (sent again to
// `Services::progress` with it). The reads before the engines are asked take one trip to
// the database, and the rows and alerts one transaction in one trip after the judge. Cancelling
// the awaiting task aborts the engine requests, the page fetch and the judge at once; the rows
// are written all together or not at all, so none is ever half-written.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers.hpp"
#include "records/monitors.hpp"
#include "tavro/rt/executor.hpp"
#include "visibility/engines.hpp"
#include "visibility/parsers.hpp"
#include "visibility/services.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::visibility {

inline constexpr std::string_view kNoEngine =
    "No answer engine has an API key. Add one under Citation probe in Settings (Ctrl+,).";
inline constexpr std::int64_t kPageTimeoutFloor = 10;

struct ProbeRequest {
  std::string url;
  std::string query;
  std::vector<AnswerEngine> engines;  // empty: every engine with a key
  std::int64_t project_id = 0;
  bool raise_alerts = false;
  // What the page's host resolved to when the user entered it (a schedule keeps it); unknown
  // for an address typed for this probe, whose first lookup decides.
  web::http::Reach reach = web::http::Reach::unknown;
  // The caller's own writes about the results (and why the judge could not read the page, when
  // it could not), in the commit of the rows (blocking, inside its unit), so that they are stored
  // together or not at all; their failure fails that commit.
  std::function<tavro_db::Result<void>(tavro_db::Connection&,
                                       const std::vector<records::CitationResult>&,
                                       const std::string& page_error)>
      along;
};

struct ProbeOutcome {
  std::vector<records::CitationResult> results;  // in engine order
  std::vector<records::Alert> alerts;            // as written
  // Why the judge could not read the page, when it was fetched for the judge and could not be.
  std::string page_error;
  // The page host's reach: the request's, or what the page fetch's first lookup found.
  web::http::Reach reach = web::http::Reach::unknown;
  // Empty when the rows and alerts were stored; else why none was ("could not be saved: …"),
  // which each result's `not_saved` says too.
  std::string not_saved;
};

// One engine's result and its whole answer text (for the judge; never stored).
struct EngineOutcome {
  records::CitationResult result;
  std::string answer;
};

// One engine's answer matched against the probed page and its site and searched for the brand
// terms: the result (engine, query and target already set in `out.result`) and the whole text.
// One pass over each of the answer's lists and its text, however long they are.
void match_answer(EngineOutcome& out, EngineAnswer answer, std::string_view page_url,
                  const std::vector<std::string>& terms);

// Asks one engine and matches its answer; a failure is a result with its `error`.
tavro::rt::Task<EngineOutcome> ask_engine_task(EngineCredentials engine, std::string query,
                                               std::string page_url, std::vector<std::string> terms,
                                               EngineBases bases, std::size_t reply_limit);

// The earlier verdict of one engine on the page: cited, and the stored judgment's fidelity.
struct EarlierVerdict {
  bool cited = false;
  std::string fidelity;
};

// The alerts one answer raises against the earlier verdict of its engine (none: its first
// successful probe of the page): kind and message, in order.
struct AlertDraft {
  records::AlertKind kind = records::AlertKind::citation_gained;
  std::string message;
};
[[nodiscard]] std::vector<AlertDraft> alerts_for(const records::CitationResult& result,
                                                 const EarlierVerdict* earlier);

// Runs the probe; the results and the alerts written, or `kNoEngine`.
tavro::rt::Task<std::expected<ProbeOutcome, std::string>> run_probe(Services services,
                                                                    ProbeSettings settings,
                                                                    ProbeRequest request);

}  // namespace tavro_mox::visibility
