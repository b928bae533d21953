/*
 * Appends the rows for AI fixes and for generated artefacts. The write rows work together: a fix
 * or a generated file can leave a write waiting for approval, pending_write returns its whole
 * content and respond_write settles it, both finding it by the write's id. The other rows build
 * text from stored crawls or reports, write the pack, or examine a draft.
 */
#include "app/command_row.hpp"
#include "app/command_rows.hpp"
#include "app/providers.hpp"
#include "artefacts/commands.hpp"
#include "artefacts/draft.hpp"
#include "artefacts/pack.hpp"
#include "fixes/agent.hpp"
#include "fixes/confirmed_write.hpp"
#include "records/fix.hpp"

namespace tavro_mox::app {

void add_fix_and_artefact_rows(CommandRows& t) {
  // Only what the caller sends is named here. If the function's first parameter is a provided
  // services value, the row makes it for the call and leaves it out of the names and the
  // signature.
  t.push_back(row<&fixes::run_fix>(
      "run_fix", {"project_id", "prompt", "history"},
      "Send a fix prompt to the configured model. If the project has a local code\n"
      "path, the agent gets sandboxed file tools and edits the real files;\n"
      "otherwise it returns copy-paste-ready fixes. Progress streams on `ai:fix`."));
  // The id is argument 0 and the decision argument 1, the order in which the tuple is decoded and
  // passed on.
  t.push_back(row<&fixes::respond_write>("respond_write", {"id", "approved"},
                                         "Answer a pending write-confirmation from the frontend."));
  t.push_back(row<&fixes::pending_write>(
      "pending_write", {"id"},
      "The whole new content of a write waiting for approval (the request itself carries\n"
      "a bounded preview), for the dialog's \"Show all\"."));
  t.push_back(row<&fixes::save_generated>(
      "save_generated", {"project_id", "rel_path", "content"},
      "Write a generated file into the project's checkout, through the same sandbox\n"
      "and confirmation dialog the AI agent uses."));
  // The source is a whole crawl here but one page report in the two schema rows below, so the ids
  // come from different listings.
  t.push_back(row<&artefacts::generate_llms_txt>("generate_llms_txt", {"crawl_id"},
                                                 "Build an `llms.txt` from a stored crawl."));
  t.push_back(row<&artefacts::generate_faq_schema>(
      "generate_faq_schema", {"report_id"},
      "Build FAQPage JSON-LD from a stored page report's own question headings."));
  t.push_back(
      row<&artefacts::generate_article_schema>("generate_article_schema", {"report_id"},
                                               "Build Article JSON-LD from a stored page report."));
  // The command name is a string of its own: callers use export_agency_pack while the function is
  // export_pack, so renaming the function does not change what they call.
  t.push_back(row<&artefacts::export_pack>(
      "export_agency_pack", {"project_id", "crawl_id", "dest_dir", "report_html"},
      "Write the pack into a new folder under `dest_dir` and reveal it in the file manager.\n"
      "`report_html` is the branded report the page rendered; empty leaves it out."));
  // Takes the draft's text rather than a path; a draft kept in a file goes through read_draft_file
  // first.
  t.push_back(row<&artefacts::analyze_draft>(
      "analyze_draft", {"content", "keyword"},
      "Read a draft the way an answer engine would read the published page."));
  t.push_back(row<&artefacts::read_draft_file>(
      "read_draft_file", {"path"}, "Read a local draft file picked in the open dialog."));
  t.push_back(row<&artefacts::judge_draft>(
      "judge_draft", {"content", "question"},
      "How completely the draft answers `question`, judged by Jev on the extracted\n"
      "text. Costs one TypeSafe call, so it runs only when asked."));
}

}  // namespace tavro_mox::app
