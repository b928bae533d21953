// The command table as the page meets it: each row's name, signature and documentation, the
// decoding of every row's arguments with the exact texts, nil answers, and analyze_page.

#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "records/botlogs.hpp"
#include "records/page_report.hpp"
#include "records/projects.hpp"
#include "records/search_console.hpp"
#include "records/trends.hpp"
#include "support/hex_bytes.hpp"
#include "support/settings_fixture.hpp"
#include "support/test_server.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/types/type.hpp"

namespace tavro_mox::app {
namespace {

namespace types = tavro::types;
using tavro::Bytes;

// Bodies and answers in these tests are MessagePack written as hex digits: hex("c0") is the single
// byte for nil, hex("90") an empty array.
Bytes hex(std::string_view text) {
  return tavro_mox::test::unhex(text);
}

// A signature written in the words of the command table: "id: i64, name: string -> null".
std::string sig_text(const tavro::command::Command& c) {
  // Filled by sig() below with the named types the signature mentions. A reference carries only an
  // id, so the collection must stay alive while word() turns ids back into names.
  types::Collection collection;
  const auto sig = c.sig(collection);
  // Covers the shapes the table uses: primitives, named types, lists of either, and optional named
  // types. Any other shape ends as "?", so a row with a new kind of type fails the comparison
  // until a branch is added here.
  const auto word = [&](const types::Type& t) -> std::string {
    if (const auto* p = std::get_if<types::Primitive>(&t.kind)) return std::string(types::word(*p));
    if (const auto* r = std::get_if<types::Reference>(&t.kind)) return collection.find(r->id)->name;
    // A list whose element is neither a named type nor a primitive, such as a list of lists,
    // leaves this block without returning and ends as "?".
    if (const auto* l = std::get_if<types::List>(&t.kind)) {
      if (const auto* r = std::get_if<types::Reference>(&l->element->kind)) {
        return "list<" + collection.find(r->id)->name + ">";
      }
      if (const auto* p = std::get_if<types::Primitive>(&l->element->kind)) {
        return "list<" + std::string(types::word(*p)) + ">";
      }
    }
    // Only an optional named type is spelled out, as in "option<LinkPlan>"; an optional primitive
    // would come out as "?".
    if (const auto* n = std::get_if<types::Nullable>(&t.kind)) {
      if (const auto* r = std::get_if<types::Reference>(&n->inner->kind)) {
        return "option<" + collection.find(r->id)->name + ">";
      }
    }
    // Commands without a result reach this line, as in "id: i64 -> nothing".
    if (t == types::nothing()) return "nothing";
    return "?";
  };
  std::string out;
  // The separator goes in front of every parameter but the first, which is recognised by out still
  // being empty. A command without parameters leaves out empty, so its text starts with a space: "
  // -> bool".
  for (const auto& p : sig.params) out += (out.empty() ? "" : ", ") + p.name + ": " + word(p.type);
  return out + " -> " + word(sig.result);
}

TEST(CommandTable, RowsNameTheirArgumentsAndResultsAsTheTableDoes) {
  std::map<std::string, std::string> sigs;
  for (const auto& c : command_table()) {
    // These four checks hold for the whole table: no row asks for an ability, has a link, is live
    // or brings its own middleware. A row that needs one of them has to be exempted here.
    EXPECT_EQ(c->ability(), std::nullopt);
    EXPECT_EQ(c->link(), std::nullopt);
    EXPECT_FALSE(c->is_live());
    EXPECT_TRUE(c->middleware().empty());
    // emplace refuses a key that is already there, so a command name used twice is reported here
    // instead of silently replacing the first signature.
    EXPECT_TRUE(sigs.emplace(std::string(c->name()), sig_text(*c)).second) << c->name();
  }
  // The maps are compared whole: a row added, removed or renamed fails until this list follows.
  // Both are sorted by name, so the order of the rows in the table is free.
  EXPECT_EQ(sigs,
            (std::map<std::string, std::string>{
                {"analyze_page",
                 "url: string, keyword: string, recipe: string, locale: string -> "
                 "PageReport"},
                {"analyze_and_save",
                 "project_id: i64, url: string, keyword: string, recipe: string, locale: string "
                 "-> ReportRow"},
                {"list_reports", "project_id: i64 -> list<ReportMeta>"},
                {"recent_reports", "limit: i64 -> list<RecentItem>"},
                {"get_report", "id: i64 -> ReportRow"},
                {"delete_report", "id: i64 -> nothing"},
                {"crawl_site",
                 "project_id: i64, seed_url: string, keyword: string, recipe: string, locale: "
                 "string, max_pages: i64 -> CrawlRow"},
                {"cancel_crawl", " -> bool"},
                {"list_crawls", "project_id: i64 -> list<CrawlMeta>"},
                {"get_crawl", "id: i64 -> CrawlRow"},
                {"get_crawl_page", "page_id: i64 -> PageReport"},
                {"delete_crawl", "id: i64 -> nothing"},
                {"url_trends", "project_id: i64 -> list<UrlTrend>"},
                {"compare_reports", "a_id: i64, b_id: i64 -> Comparison"},
                {"open_report", "html: string -> string"},
                {"get_settings", " -> Settings"},
                {"save_settings", "settings: Settings -> nothing"},
                {"list_projects", " -> list<Project>"},
                {"create_project", "name: string, site_url: string, local_path: string -> Project"},
                {"update_project",
                 "id: i64, name: string, site_url: string, local_path: string -> nothing"},
                {"delete_project", "id: i64 -> nothing"},
                {"analyze_bot_log", "project_id: i64, path: string -> BotLogReport"},
                {"bot_visit_trends", "project_id: i64 -> list<BotTrend>"},
                {"verify_bot_ips", "path: string -> list<BotIpVerdict>"},
                {"gsc_status", "project_id: i64 -> GscStatus"},
                {"gsc_connect", "project_id: i64 -> GscStatus"},
                {"gsc_disconnect", "project_id: i64 -> GscStatus"},
                {"gsc_properties", "project_id: i64 -> list<GscProperty>"},
                {"jev_available", " -> bool"},
                {"plan_internal_links", "crawl_id: i64 -> LinkPlan"},
                {"probe_engines_available", " -> list<string>"},
                {"probe_citations",
                 "project_id: i64, url: string, query: string, engines: list<string> -> "
                 "list<CitationResult>"},
                {"list_citations", "project_id: i64, url: string -> list<CitationRow>"},
                {"delete_citation", "id: i64 -> nothing"},
                {"citation_summary", "project_id: i64 -> list<CitationSummary>"},
                {"share_of_voice", "project_id: i64 -> ShareOfVoice"},
                {"create_probe_schedule",
                 "project_id: i64, url: string, query: string, engines: list<string>, "
                 "interval_hours: i64 -> ProbeSchedule"},
                {"list_probe_schedules", "project_id: i64 -> list<ProbeSchedule>"},
                {"toggle_probe_schedule", "id: i64, enabled: bool -> nothing"},
                {"delete_probe_schedule", "id: i64 -> nothing"},
                {"suggest_questions", "crawl_id: i64 -> list<SuggestedQuestion>"},
                {"probe_cluster",
                 "project_id: i64, url: string, question: string, variants: list<string>, "
                 "engines: list<string> -> ClusterReport"},
                {"suggest_variants", "question: string -> list<string>"},
                {"compare_competitor",
                 "project_id: i64, url: string, query: string, competitor_url: string -> "
                 "GapReport"},
                {"list_gap_reports", "project_id: i64, url: string -> list<GapReport>"},
                {"delete_gap_report", "id: i64 -> nothing"},
                {"latest_link_plan", "crawl_id: i64 -> option<LinkPlan>"},
                {"run_fix", "project_id: i64, prompt: string, history: list<FixTurn> -> string"},
                {"respond_write", "id: i64, approved: bool -> nothing"},
                {"pending_write", "id: i64 -> string"},
                {"save_generated", "project_id: i64, rel_path: string, content: string -> string"},
                {"generate_llms_txt", "crawl_id: i64 -> Generated"},
                {"generate_faq_schema", "report_id: i64 -> Generated"},
                {"generate_article_schema", "report_id: i64 -> Generated"},
                {"export_agency_pack",
                 "project_id: i64, crawl_id: i64, dest_dir: string, report_html: string -> "
                 "PackResult"},
                {"analyze_draft", "content: string, keyword: string -> DraftReport"},
                {"read_draft_file", "path: string -> string"},
                {"judge_draft", "content: string, question: string -> DraftCoverage"},
                {"create_monitor",
                 "project_id: i64, url: string, keyword: string, recipe: string, "
                 "interval_hours: i64 -> Monitor"},
                {"list_monitors", "project_id: i64 -> list<Monitor>"},
                {"toggle_monitor", "id: i64, enabled: bool -> nothing"},
                {"delete_monitor", "id: i64 -> nothing"},
                {"run_monitor_now", "id: i64 -> list<Alert>"},
                {"tick_monitors", " -> list<Alert>"},
                {"list_alerts", "project_id: i64 -> list<Alert>"},
                {"unread_alerts", " -> i64"},
                {"mark_alerts_read", " -> nothing"},
                {"list_run_log", "project_id: i64, limit: i64 -> list<RunEntry>"},
                {"background_status", " -> BackgroundStatus"},
                {"set_background_runner", "enabled: bool -> BackgroundStatus"},
            }));
}

TEST(CommandTable, DocumentationTexts) {
  std::map<std::string, std::string> docs;
  // Gathered by name so that each text can be checked on its own, whatever the order of the rows.
  for (const auto& c : command_table()) docs[std::string(c->name())] = std::string(c->doc());
  // The brackets and backquotes belong to the text and have to arrive unchanged.
  EXPECT_EQ(docs["analyze_page"],
            "Fetch + analyze a page. Returns a full [`PageReport`]. Does not persist.");
  EXPECT_EQ(docs["bot_visit_trends"],
            "Crawler visits per day for a project, from every log analyzed for it.");
  // The line breaks are part of the documentation, so rewrapping the text in the table fails this
  // check even when the words stay the same.
  EXPECT_EQ(docs["verify_bot_ips"],
            "Verify the log's crawler visits against the operators' published address\n"
            "ranges. The addresses never leave the machine: the published lists are\n"
            "downloaded (and cached for a week) and the comparison is local.");
  EXPECT_EQ(docs["analyze_and_save"],
            "Analyze *and* persist the result to a project's history in one round-trip.");
  // The dash is written as an escape, which keeps this source plain ASCII while the comparison
  // still uses the real character.
  EXPECT_EQ(docs["list_reports"],
            "History for a project \u2014 metadata only. Fetch a full report with\n"
            "[`get_report`] when the user opens one, so listing 100 runs doesn't ship\n"
            "100 full payloads over IPC.");
  EXPECT_EQ(docs["recent_reports"],
            "Most recent analyses across *all* projects \u2014 powers the launcher's\n"
            "\"Recent activity\" panel.");
  EXPECT_EQ(docs["get_report"], "Load a single stored report (with its full payload) by id.");
  EXPECT_EQ(docs["run_fix"],
            "Send a fix prompt to the configured model. If the project has a local code\n"
            "path, the agent gets sandboxed file tools and edits the real files;\n"
            "otherwise it returns copy-paste-ready fixes. Progress streams on `ai:fix`.");
  EXPECT_EQ(docs["respond_write"], "Answer a pending write-confirmation from the frontend.");
  EXPECT_EQ(docs["pending_write"],
            "The whole new content of a write waiting for approval (the request itself carries\n"
            "a bounded preview), for the dialog's \"Show all\".");
  EXPECT_EQ(docs["save_generated"],
            "Write a generated file into the project's checkout, through the same sandbox\n"
            "and confirmation dialog the AI agent uses.");
  EXPECT_EQ(docs["crawl_site"],
            "Crawl a site (sitemap + internal links), analyze each page, save the result.\n"
            "Progress streams on the `crawl` channel.");
  EXPECT_EQ(docs["cancel_crawl"],
            "Stop the crawl that is currently running. Returns `false` when there was\n"
            "nothing to stop (it had already finished). The partial result is still saved.");
  EXPECT_EQ(docs["get_crawl_page"],
            "The full report for one crawled page \u2014 fetched only when the user drills in.");
  EXPECT_EQ(docs["url_trends"], "Score-over-time per URL for a project, oldest\u2192newest.");
  EXPECT_EQ(docs["compare_reports"],
            "Diff two stored reports: which checks were fixed vs regressed.");
  EXPECT_EQ(docs["open_report"],
            "Write a pre-rendered branded HTML report to a temp file and open it in the\n"
            "default browser (where the user can print / Save as PDF). Returns the path.");
  EXPECT_EQ(docs["export_agency_pack"],
            "Write the pack into a new folder under `dest_dir` and reveal it in the file manager.\n"
            "`report_html` is the branded report the page rendered; empty leaves it out.");
  EXPECT_EQ(docs["judge_draft"],
            "How completely the draft answers `question`, judged by Jev on the extracted\n"
            "text. Costs one TypeSafe call, so it runs only when asked.");
  EXPECT_EQ(docs["jev_available"],
            "Jev is configured (a TypeSafe key is set), so link planning can run.");
  EXPECT_EQ(docs["plan_internal_links"],
            "Plan internal links for a stored crawl and keep the plan.");
  EXPECT_EQ(docs["latest_link_plan"], "The newest stored plan for a crawl, if any.");
  // Two line breaks in a row make an empty line between the summary and the details, and that
  // empty line has to survive as well.
  EXPECT_EQ(docs["analyze_bot_log"],
            "Analyze a server access log for AI crawler activity.\n"
            "\n"
            "`project_id` is used only to fetch that project's `robots.txt`, so each\n"
            "crawler's verdict (\"is GPTBot allowed here?\") reflects the real site. With no\n"
            "project, or no reachable site, the verdicts read \"unknown\" rather than\n"
            "implying everything is allowed.");
  EXPECT_EQ(docs["gsc_status"],
            "Connection state for `project_id` (ignored unless per-project mode is on).");
  EXPECT_EQ(docs["gsc_connect"],
            "Open Google's consent screen and store the resulting refresh token. Resolves\n"
            "only once the user has finished (or the flow timed out).");
  EXPECT_EQ(docs["gsc_properties"],
            "The connected account's properties. `project_id` selects the connection (in\n"
            "per-project mode) and flags which properties cover that project's site.");
  EXPECT_EQ(docs["tick_monitors"],
            "Called by the frontend on a timer: runs any monitors and scheduled probes\n"
            "that are due, and returns the alerts they raised.");
  EXPECT_EQ(docs["list_run_log"],
            "Recent runs for a project (and the project-less `tick` rows), newest first.\n"
            "A missed run is visible as `failed` with the reason and `next_attempt_at`;\n"
            "one that never finished is `failed` with a \"did not finish\" reason.");
  EXPECT_EQ(docs["set_background_runner"],
            "Turn the background runner on or off: persist the setting, then install or\n"
            "remove the agent. A failure to (un)install is reported in the status, not as\n"
            "a command error, so the UI can show the setting and the problem together.");
  // These rows carry no documentation, and giving one a text means moving it out of this list.
  // Indexing an absent name would also yield an empty text; that each of these commands exists is
  // settled by the signature test above.
  for (const char* none :
       {"delete_report",  "get_settings",   "save_settings",    "list_projects",
        "create_project", "update_project", "delete_project",   "gsc_disconnect",
        "list_crawls",    "get_crawl",      "delete_crawl",     "create_monitor",
        "list_monitors",  "toggle_monitor", "delete_monitor",   "run_monitor_now",
        "list_alerts",    "unread_alerts",  "mark_alerts_read", "background_status"}) {
    EXPECT_EQ(docs[none], "") << none;
  }
}

// Adds nothing to the base fixture; it only gives these tests a suite name of their own.
class CommandCalls : public testing::CommandTest {};

// One body that must be refused. The message leaves out the prefix shared by all of them, which
// the test puts in front. For example, 93a175a16ba172 is ["u", "k", "r"], three strings where
// analyze_page wants four, hence "invalid length 3, expected a tuple of size 4".
struct Refusal {
  const char* command;
  const char* args;  // hex
  const char* message;
};

// Wrong arity and wrong kinds for every row that reads its arguments.
constexpr Refusal kRefusals[] = {
    {"analyze_page", "", "IO error while reading marker: failed to fill whole buffer"},
    {"analyze_page", "84a175a16ba172a16c", "invalid type: map, expected a tuple of size 4"},
    {"analyze_page", "93a175a16ba172", "invalid length 3, expected a tuple of size 4"},
    {"analyze_page", "94a1750102a16c", "invalid type: integer `1`, expected a string"},
    {"analyze_page", "95a175a16ba172a16ca178", "array had incorrect length, expected 4"},
    {"save_settings", "90", "invalid length 0, expected a tuple of size 1"},
    {"save_settings", "91c0", "invalid type: unit value, expected struct Settings"},
    {"save_settings", "9181ae636f6e6669726d5f77726974657301",
     "invalid type: integer `1`, expected a boolean"},
    {"create_project", "92a16ea175", "invalid length 2, expected a tuple of size 3"},
    {"create_project", "93a16ec0a170", "invalid type: unit value, expected a string"},
    {"create_project", "93a16ea175c4029fff", "invalid value: byte array, expected a string"},
    {"update_project", "94a131a16ea175a170", "invalid type: string \"1\", expected i64"},
    {"update_project", "94cb4004000000000000a16ea175a170",
     "invalid type: floating point `2.5`, expected i64"},
    {"update_project",
     "93"
     "01a16ea175",
     "invalid length 3, expected a tuple of size 4"},
    {"delete_project", "90", "invalid length 0, expected a tuple of size 1"},
    {"delete_project", "920102", "array had incorrect length, expected 1"},
    {"delete_project", "91c0", "invalid type: unit value, expected i64"},
    {"delete_project", "91cf8000000000000000",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"delete_project", "91c3", "invalid type: boolean `true`, expected i64"},
    {"delete_project", "c1", "wrong msgpack marker Reserved"},
    {"analyze_bot_log", "9105", "invalid length 1, expected a tuple of size 2"},
    {"analyze_bot_log", "92a13501", "invalid type: string \"5\", expected i64"},
    {"analyze_bot_log", "920501", "invalid type: integer `1`, expected a string"},
    {"bot_visit_trends", "90", "invalid length 0, expected a tuple of size 1"},
    {"verify_bot_ips", "91c3", "invalid type: boolean `true`, expected a string"},
    {"gsc_status", "91a130", "invalid type: string \"0\", expected i64"},
    {"gsc_connect", "920102", "array had incorrect length, expected 1"},
    {"gsc_disconnect", "90", "invalid length 0, expected a tuple of size 1"},
    {"gsc_properties", "91c0", "invalid type: unit value, expected i64"},
    {"analyze_and_save", "94a175a16ba172a16c", "invalid type: string \"u\", expected i64"},
    {"analyze_and_save", "9400a175a16ba172", "invalid length 4, expected a tuple of size 5"},
    {"list_reports", "91a131", "invalid type: string \"1\", expected i64"},
    {"recent_reports", "90", "invalid length 0, expected a tuple of size 1"},
    {"get_report", "91c3", "invalid type: boolean `true`, expected i64"},
    {"url_trends", "920102", "array had incorrect length, expected 1"},
    {"compare_reports", "9101", "invalid length 1, expected a tuple of size 2"},
    {"compare_reports", "9201a132", "invalid type: string \"2\", expected i64"},
    {"open_report", "9101", "invalid type: integer `1`, expected a string"},
    {"plan_internal_links", "90", "invalid length 0, expected a tuple of size 1"},
    {"plan_internal_links", "91a131", "invalid type: string \"1\", expected i64"},
    {"latest_link_plan", "920102", "array had incorrect length, expected 1"},
    {"create_monitor", "9400a175a16ba172", "invalid length 4, expected a tuple of size 5"},
    {"toggle_monitor", "920101", "invalid type: integer `1`, expected a boolean"},
    {"run_monitor_now", "91a131", "invalid type: string \"1\", expected i64"},
    {"list_run_log", "9101", "invalid length 1, expected a tuple of size 2"},
    {"set_background_runner", "91c0", "invalid type: unit value, expected a boolean"},
};

TEST_F(CommandCalls, WrongArgumentsAreRefusedWithTheDecodersTextAndChangeNothing) {
  for (const Refusal& r : kRefusals) {
    // Items are checked from left to right: in 92a13501 both are of the wrong kind, yet the text
    // speaks only of the string "5" in first place. The number in 91cf8000000000000000 is 2^63,
    // one more than an i64 can hold, so it is refused rather than wrapped to a negative id.
    auto answer = call(r.command, hex(r.args));
    ASSERT_FALSE(answer) << r.command << " " << r.args;
    // The Decode variant shows that the call stopped at its arguments and did not reach the
    // feature.
    EXPECT_EQ(answer.error().variant(), tavro::Error::Variant::Decode) << r.command;
    EXPECT_EQ(answer.error().display(),
              std::string("failed to decode command arguments: ") + r.message)
        << r.command << " " << r.args;
  }
  // The refused bodies include calls of create_project whose first items are valid, such as
  // 93a16ec0a170, where the name decodes and the address is nil. An empty table shows that no
  // project is made from a half-read body.
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 0);
  // No settings row exists either: the refused save_settings bodies did not even store defaults.
  EXPECT_EQ(row(), std::nullopt);
}

TEST_F(CommandCalls, CommandsWithoutArgumentsReadNoBody) {
  // An empty body, an empty array, three unwanted numbers and the reserved marker c1. The last is
  // an error for delete_project in the table above, so its success here shows that the body is not
  // looked at.
  for (const char* body : {"", "90", "93010203", "c1"}) {
    auto listed = call("list_projects", hex(body));
    ASSERT_TRUE(listed) << body << ": " << listed.error().display();
    // An array of no items, since this test creates no project.
    EXPECT_EQ(*listed, hex("90"));
    // No settings were stored, so this also shows that get_settings succeeds without a row.
    EXPECT_TRUE(call("get_settings", hex(body))) << body;
  }
}

TEST_F(CommandCalls, CommandsWithoutAResultAnswerNil) {
  // The body is ["n", "u", "p"]. The first project of an empty database gets id 1, which the calls
  // below rely on.
  auto created = call("create_project", hex("93a16ea175a170"));
  ASSERT_TRUE(created) << created.error().display();
  // The body is the id 1 followed by the same three strings. The answer is one nil byte, not an
  // empty body, so the page always has a value to decode.
  EXPECT_EQ(call("update_project", hex("9401a16ea175a170")).value(), hex("c0"));
  EXPECT_EQ(call("delete_project", hex("9101")).value(), hex("c0"));
  EXPECT_EQ(call("delete_project", hex("9101")).value(), hex("c0"));  // nothing left: still nil
  // Opens an array of one item. The settings must be appended right behind it, because arguments
  // travel as an array even when there is just one.
  Bytes settings = hex("91");
  // Encodes default settings with the codec instead of fixed hex, so the body keeps up when fields
  // are added.
  tavro::codec::msgpack::write(app::Settings{}, settings).value();
  EXPECT_EQ(call("save_settings", settings).value(), hex("c0"));
}

TEST_F(CommandCalls, BotLogRowsReachTheirFeature) {
  // A blank path is refused by the log intake with its own sentence, before any file is opened.
  for (const char* args : {"9205a0", "9205a3200a09"}) {
    auto analyzed = call("analyze_bot_log", hex(args));
    ASSERT_FALSE(analyzed) << args;
    // The arguments themselves are valid, so this is the feature's own refusal and not a decoding
    // error.
    EXPECT_EQ(analyzed.error().variant(), tavro::Error::Variant::Command);
    EXPECT_EQ(analyzed.error().display(), "Pick a server access log to analyze.");
  }
  // The other command that takes a log path must refuse a blank one with the same sentence.
  auto verified = call("verify_bot_ips", hex("91a0"));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().display(), "Pick a server access log to analyze.");
  // No log analyzed yet: an empty list of days.
  EXPECT_EQ(call("bot_visit_trends", hex("9105")).value(), hex("90"));
}

TEST_F(CommandCalls, SearchConsoleStatusWithoutAClientIsNotConfigured) {
  auto answer = call("gsc_status", hex("9100"));
  // Missing configuration is an answer, not an error: the call succeeds and the state is told by
  // the fields.
  ASSERT_TRUE(answer) << answer.error().display();
  // Decoded back into the record, so the checks do not depend on how its fields are laid out in
  // the bytes.
  const auto status = tavro::codec::msgpack::read<records::GscStatus>(*answer).value();
  EXPECT_FALSE(status.configured);
  EXPECT_FALSE(status.connected);
}

TEST_F(CommandCalls, AnalyzePageRefusesABlankAddressBeforeFetching) {
  // Four strings each. In the first body all are empty; in the second the address is a space, a
  // line feed and a tab, so white space alone does not count as an address.
  for (const char* blank : {"94a0a0a0a0", "94a3200a09a0a0a0"}) {
    auto answer = call("analyze_page", hex(blank));
    ASSERT_FALSE(answer);
    // Tells the feature's refusal apart from a decoding error, as four strings are a valid set of
    // arguments.
    EXPECT_EQ(answer.error().variant(), tavro::Error::Variant::Command);
    EXPECT_EQ(answer.error().display(), "Please enter a page URL.");
  }
}

TEST_F(CommandCalls, AnalyzePageAnswersTheReportOfTheTypedAddress) {
  // A loopback page the user typed: the guard lets its host through; a 404 is reported, not
  // failed, and nothing is stored.
  tavro_mox::testing::TestServer server;
  // The reply is a complete HTML page despite its status, so there is something to analyze. The
  // route is registered before the call that fetches it.
  server.route("/missing", tavro_mox::testing::Reply{.status = 404,
                                                     .headers = {{"content-type", "text/html"}},
                                                     .body = "<html><title>gone</title></html>"});
  // The server supplies the full address, so the test does not depend on a fixed port.
  const std::string url = server.url("/missing");
  // Announces four items, so exactly four strings must follow: a missing one would be refused by
  // the decoder before any page is fetched.
  Bytes args = hex("94");
  // Writes behind the header already in args, in the order of the signature: address, keyword,
  // recipe, locale. The keyword and the locale are left empty, which the command accepts.
  tavro::codec::msgpack::Writer w(args);
  w.write_str(url);
  w.write_str("");
  w.write_str("audit");
  w.write_str("");
  auto answer = call("analyze_page", args);
  ASSERT_TRUE(answer) << answer.error().display();
  const auto report = tavro::codec::msgpack::read<records::PageReport>(*answer).value();
  // The report keeps the address exactly as it was passed in.
  EXPECT_EQ(report.url, url);
  EXPECT_EQ(report.status_code, 404);
  // Saving belongs to analyze_and_save; this command must leave the reports table empty even after
  // a successful analysis.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports"), 0);
}

}  // namespace
}  // namespace tavro_mox::app
