// No secret of the settings comes back out of an outside call. A distinct key is planted in every
// secret field of the settings (and the Search Console tokens in the keychain), every outside
// call the application makes with one of them is run against a loopback service that echoes all
// it was sent in its error text (the request line, every header, the body), and none of the keys
// is then found in the database file, its WAL, the log, the lines the background pass writes
// (tick.log), any event, or the texts the window is handed.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/providers.hpp"
#include "app/settings.hpp"
#include "artefacts/draft.hpp"
#include "audit/remote/pagespeed.hpp"
#include "fixes/agent.hpp"
#include "links/planner.hpp"
#include "probe_fixture.hpp"
#include "records/monitors.hpp"
#include "records/page_report.hpp"
#include "search_console/connection.hpp"
#include "search_console/properties.hpp"
#include "tavro/log.hpp"
#include "tavro_ai/provider.hpp"
#include "visibility/cluster.hpp"
#include "visibility/due.hpp"
#include "visibility/probe.hpp"
#include "web/http/ai_transport.hpp"

namespace tavro_mox::visibility {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One key per secret field, and the tokens Google grants: each distinct, none a part of another,
// and written only with characters no form or URL encoding changes.
struct Planted {
  const char* what;
  std::string value;
};
const std::vector<Planted> kPlanted = {
    {"ai_api_key", "sk-agent-0001-planted-key"},
    {"pagespeed_api_key", "AIzaPageSpeed0002PlantedKey"},
    {"gsc_client_secret", "GOCSPX-0003-planted-secret"},
    {"probe_openai_key", "sk-openai-0004-planted-key"},
    {"probe_anthropic_key", "sk-ant-0005-planted-key"},
    {"probe_perplexity_key", "pplx-0006-planted-key"},
    {"probe_gemini_key", "AIzaGemini0007PlantedKey"},
    {"probe_typesafe_key", "ts-0008-planted-key"},
    {"the Search Console refresh token", "refresh-0009-planted-token"},
    {"the Search Console access token", "ya29.0010-planted-token"},
};

const std::string& planted(std::string_view what) {
  for (const Planted& p : kPlanted) {
    if (p.what == what) return p.value;
  }
  throw std::runtime_error("nothing planted as " + std::string(what));
}

// Everything a request carried: what an echoing service quotes back.
std::string echo_of(const testing::Seen& seen) {
  std::string said = seen.method + " " + seen.path + "?" + seen.query;
  for (const auto& [name, value] : seen.headers) said += " " + name + ": " + value;
  return said + " " + seen.body;
}

// A refusal quoting the request wherever the services put their words: the vendors' and
// Google's "error"."message", OAuth's "error_description", the judge's "detail" and "message".
testing::Reply echoed(const testing::Seen& seen) {
  const std::string said = echo_of(seen);
  const json body = {{"error", {{"message", said}, {"type", "invalid_request_error"}}},
                     {"error_description", said},
                     {"detail", said},
                     {"message", said}};
  return testing::json_reply(body.dump(), 400);
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

tavro::rt::Task<fixes::FixSettings> fix_settings() {
  co_return fixes::FixSettings{"openai", planted("ai_api_key"), "gpt-test", true};
}

class Secrets : public ProbeTest {
 protected:
  Secrets() {
    testing::map_to_loopback("echo.test");
    web::http::stand_in_for_outside_service("echo.test");
    for (const char* path : {"/v1/responses", "/v1/messages", "/v1/chat/completions",
                             "/chat/completions", "/perplexity", "/gemini", "/judge",
                             "/webmasters/v3/sites", "/pagespeedonline/v5/runPagespeed"}) {
      echo.route(path, [](const testing::Seen& seen) { return echoed(seen); });
    }
    // Google's token endpoint refuses the refresh until the suite lets it grant a token.
    echo.route("/token", [this](const testing::Seen& seen) {
      if (!grant) return echoed(seen);
      return testing::json_reply(json{
          {"access_token", planted("the Search Console access token")},
          {"expires_in", 3600}}.dump());
    });
    std::string rival = "<html><head><title>Rival</title></head><body><main><h1>Rival</h1>";
    for (int i = 0; i < 3; ++i) {
      rival +=
          "<p>Rival costs 7 euros a month for every team, with invoices, reminders and "
          "reports, and a free trial of ninety days for the new teams that sign up.</p>";
    }
    site.route("/rival", testing::Reply{.headers = {{"content-type", "text/html; charset=utf-8"}},
                                        .body = rival + "</main></body></html>"});
  }

  std::string at_echo(std::string_view path) const { return echo.url_on("echo.test", path); }

  void plant() {
    app::Settings s;
    s.ai_provider = "openai";
    s.ai_api_key = planted("ai_api_key");
    s.pagespeed_api_key = planted("pagespeed_api_key");
    s.gsc_client_id = "client-id.apps.test";
    s.gsc_client_secret = planted("gsc_client_secret");
    s.probe_openai_key = planted("probe_openai_key");
    s.probe_anthropic_key = planted("probe_anthropic_key");
    s.probe_perplexity_key = planted("probe_perplexity_key");
    s.probe_gemini_key = planted("probe_gemini_key");
    s.probe_typesafe_key = planted("probe_typesafe_key");
    s.probe_perplexity_endpoint = at_echo("/perplexity");
    s.probe_gemini_endpoint = at_echo("/gemini");
    s.probe_typesafe_endpoint = at_echo("/judge");
    ASSERT_TRUE(run(app::save_settings(*db, s)));
    ASSERT_TRUE(app::search_console_keychain().put("gsc_refresh_token",
                                                   planted("the Search Console refresh token")));
    search_console::AccessTokens::instance().forget("gsc_refresh_token");
  }

  // The probe's services with the engines at the echoing service, or at the answering ones.
  Services probe(bool echoing) {
    Services s = services();
    if (echoing) s.bases = {at_echo(""), at_echo("")};
    s.progress = [this](const records::CitationResult& result) {
      (void)bus.emit(kProbeEvent, result);
    };
    s.ai = [this] {
      tavro_ai::AiBuilder builder = tavro_ai::Ai::builder();
      builder.transport(web::http::ai_transport());
      for (const tavro_ai::Provider provider : tavro_ai::kProviders) {
        builder.base_url(provider, at_echo(""));
      }
      return builder;
    };
    return s;
  }

  ProbeSettings probe_settings(bool echoing) {
    ProbeSettings settings = run(services().settings());
    if (!echoing) {
      settings.probe_perplexity_endpoint = engines.perplexity_endpoint();
      settings.probe_gemini_endpoint = engines.gemini_endpoint();
    }
    return settings;
  }

  ProbeRequest request() {
    ProbeRequest r;
    r.url = page();
    r.query = "What does Acme cost?";
    r.project_id = 1;
    r.raise_alerts = true;
    return r;
  }

  // A stored crawl of two pages, one of which the other should link to.
  std::int64_t crawl() {
    const auto page_payload = [](const std::string& url, const std::string& title,
                                 const std::string& text) {
      records::PageReport r;
      r.url = url;
      r.final_url = url;
      r.fetched_ok = true;
      r.title = title;
      r.links = {"https://site.test/"};
      r.reader.blocks.push_back({"p", text, 0, 0, false, true});
      return r.to_json();
    };
    const auto id = rows(
        "INSERT INTO crawls (project_id, seed_url) VALUES (1, 'https://site.test/') RETURNING id");
    const std::string crawl_id = id.at(0).at(0);
    exec("INSERT INTO crawl_pages (crawl_id, url, score, payload) VALUES (" + crawl_id
         + ", 'https://site.test/blog', 50, '"
         + page_payload("https://site.test/blog", "Blog", "Our Pricing Plan suits small teams.")
         + "')");
    exec("INSERT INTO crawl_pages (crawl_id, url, score, payload) VALUES (" + crawl_id
         + ", 'https://site.test/pricing', 50, '"
         + page_payload("https://site.test/pricing", "Pricing plans for teams", "Plans and prices.")
         + "')");
    return std::stoll(crawl_id);
  }

  std::atomic<bool> grant = false;
  testing::TestServer echo;
};

TEST_F(Secrets, NoKeyComesBackFromAnOutsideServiceThatEchoesIt) {
  plant();
  exec("INSERT INTO projects (id, name, site_url) VALUES (1, 'Acme', 'https://acme.test/')");
  std::vector<std::string> handed;  // what the window would show

  // The four engines, each refusing with the request quoted.
  const auto refused = run(run_probe(probe(true), probe_settings(true), request()));
  ASSERT_TRUE(refused) << refused.error();
  for (const records::CitationResult& r : refused->results) {
    EXPECT_FALSE(r.error.empty()) << r.engine;
    handed.push_back(r.error);
  }
  // The engines answering, the judge refusing with its request quoted.
  for (const char* engine : {"chatgpt", "claude", "perplexity", "gemini"}) {
    engines.answer(engine, {.text = "Acme costs 9 euros.", .cited = {page()}});
  }
  const auto judged = run(run_probe(probe(false), probe_settings(false), request()));
  ASSERT_TRUE(judged) << judged.error();
  for (const records::CitationResult& r : judged->results) {
    ASSERT_TRUE(r.judgment.has_value()) << r.engine;
    EXPECT_FALSE(r.judgment->error.empty()) << r.engine;
    handed.push_back(r.judgment->error);
  }
  // A scheduled probe, as the background pass runs it; its lines are what tick.log keeps.
  std::string said;
  const auto schedule = answer<records::ProbeSchedule>("create_probe_schedule", [&] {
    tavro::Bytes out;
    tavro::codec::msgpack::Writer w(out);
    w.write_array_header(5);
    w.write_int(1);
    w.write_str(page());
    w.write_str("What does Acme cost?");
    w.write_array_header(0);
    w.write_int(24);
    return out;
  }());
  (void)run(run_due_probes(probe(true), probe_settings(true),
                           PassClock{[] { return std::int64_t{1'000'000}; },
                                     [&said](std::string_view line) { said += line; }}));
  EXPECT_NE(said.find("scheduled probe " + std::to_string(schedule.id) + " failed"),
            std::string::npos)
      << said;
  // A competitor compared by the judge.
  const auto gap = answer<records::GapReport>(
      "compare_competitor",
      args(1, page(), "What does Acme cost?", site.url_on("acme.test", "/rival")));
  EXPECT_FALSE(gap.error.empty());
  handed.push_back(gap.error);
  // A draft judged in the draft lab.
  const auto draft = run(artefacts::judge_draft(
      app::draft_services(*db),
      "Acme costs 9 euros a month for every team, with invoices, reminders and reports included "
      "in the plan, and a free trial of thirty days for every new team.",
      "What does Acme cost?"));
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_FALSE(draft->error.empty());
  handed.push_back(draft->error);
  // A crawl's internal links planned by the judge.
  const auto plan = run(links::build_plan(
      app::link_services(*db, std::make_shared<tavro::event::EventBus>(bus)), crawl()));
  ASSERT_TRUE(plan) << plan.error();
  for (const records::PageOutcome& o : plan->outcomes) handed.push_back(o.error);
  // The wording model and the fix agent, on the AI provider of the settings.
  const auto wordings = run(suggest_variants(probe(true), "What does Acme cost?"));
  ASSERT_FALSE(wordings);
  handed.push_back(wordings.error());
  fixes::Services fix = app::fix_services(*db, bus, fixes::PendingWrites{});
  fix.settings = [] { return fix_settings(); };
  fix.ai = probe(true).ai;
  const auto fixed = run(fixes::run_fix(fix, 0, "Shorten the title.", {}));
  ASSERT_FALSE(fixed);
  handed.push_back(fixed.error());
  // Search Console: the refresh refused, then the sites list refused with the granted token.
  search_console::Services gsc = app::search_console_services(*db);
  gsc.google.token = at_echo("/token");
  gsc.google.api = at_echo("/webmasters/v3");
  const auto no_token = run(search_console::gsc_properties(gsc, 0));
  ASSERT_FALSE(no_token);
  handed.push_back(no_token.error());
  grant = true;
  const auto no_sites = run(search_console::gsc_properties(gsc, 0));
  ASSERT_FALSE(no_sites);
  handed.push_back(no_sites.error());
  // PageSpeed, its key in the query.
  const auto speed = run(audit::remote::run_pagespeed(
      {.key = planted("pagespeed_api_key"), .endpoint = at_echo(""), .timeout_seconds = 5},
      page()));
  for (const records::Check& check : speed) handed.push_back(check.detail);

  // Every key went out, and every service quoted it back.
  std::string echoed_all;
  for (const testing::Seen& seen : echo.requests()) echoed_all += echo_of(seen);
  for (const Planted& p : kPlanted) {
    EXPECT_NE(echoed_all.find(p.value), std::string::npos) << p.what << " was never sent";
  }

  const fs::path file = folder.path() / "tavro-mox.db";
  const std::string stored = file_bytes(file) + file_bytes(fs::path(file.string() + "-wal"));
  std::string logged;
  for (const tavro::log::Record& record : tavro::log::recent(1000)) logged += record.message;
  std::string events;
  for (const tavro::event::QueuedEvent& e : page_events->take()) {
    events += *e.name;
    events.append(e.payload->begin(), e.payload->end());
  }
  for (const Planted& p : kPlanted) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(stored.find(p.value), std::string::npos) << "in the database";
    EXPECT_EQ(logged.find(p.value), std::string::npos) << "in the log";
    EXPECT_EQ(said.find(p.value), std::string::npos) << said;
    EXPECT_EQ(events.find(p.value), std::string::npos) << "in an event";
    for (const std::string& text : handed) EXPECT_EQ(text.find(p.value), std::string::npos) << text;
  }
  // The texts still say what happened, with the key's place marked.
  EXPECT_NE(draft->error.find("[key]"), std::string::npos) << draft->error;
}

}  // namespace
}  // namespace tavro_mox::visibility
