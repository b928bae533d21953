/*
 * Builds the command table by passing one vector through the six area functions in turn, and pairs
 * each event channel with the function that describes its payload type.
 */
#include "app/command_table.hpp"

#include <vector>

#include "app/command_rows.hpp"
#include "records/answers.hpp"
#include "records/botlogs.hpp"
#include "records/crawl.hpp"
#include "records/fix.hpp"
#include "records/links.hpp"
#include "records/page_report.hpp"
#include "tavro/types/describe.hpp"

namespace tavro_mox::app {

CommandRows command_table() {
  // The area functions take this vector by reference and append to it, so rows added earlier stay
  // in place.
  CommandRows t;
  add_page_rows(t);
  add_crawl_rows(t);
  add_log_and_history_rows(t);
  add_fix_and_artefact_rows(t);
  add_scheduled_rows(t);
  add_visibility_rows(t);
  // The rows are held by unique_ptr, so the vector can be moved out but not copied.
  return t;
}

std::vector<tavro::codegen::EventDecl> command_events() {
  using tavro::types::of;
  // &of<T> is a function's address, not a call: a payload is described only when the holder calls
  // it with a type collection.
  return {
      {"ai:fix", &of<records::FixMessage>},
      {"crawl", &of<records::CrawlProgress>},
      {"links", &of<records::LinkProgress>},
      {"ai:confirm", &of<records::WriteRequest>},
      {"ai:confirm:closed", &of<records::WriteClosed>},
      {"probe", &of<records::CitationResult>},
      {"botlog", &of<records::BotLogProgress>},
  };
}

}  // namespace tavro_mox::app
