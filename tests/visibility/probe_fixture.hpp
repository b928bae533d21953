#pragma once

// The citation suites' setting: a migrated database and the application's command table, the
// four answer engines and the TypeSafe judge as loopback stand-ins, and the probed site
// ("acme.test") served on loopback for the judge's page fetch.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/providers.hpp"
#include "app/settings.hpp"
#include "support/answer_engines.hpp"
#include "support/reports_fixture.hpp"
#include "support/test_server.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/event.hpp"
#include "visibility/services.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::visibility {

class ProbeTest : public testing::ReportsTest {
 protected:
  ProbeTest() {
    testing::map_to_loopback("judge.test");
    web::http::stand_in_for_outside_service("judge.test");
    testing::map_to_loopback("acme.test");
    web::http::stand_in_for_outside_service("acme.test");
    site.route("/pricing",
               testing::Reply{.headers = {{"content-type", "text/html; charset=utf-8"}},
                              .body = "<html><head><title>Acme pricing</title></head><body><main>"
                                      "<h1>Pricing</h1><p>Acme costs 9 euros a month for every "
                                      "team, with invoices, reminders and reports included in "
                                      "the plan, and a free trial of thirty days.</p></main>"
                                      "</body></html>"});
    judge.route("/v1/systemone", [this](const testing::Seen& seen) { return judged(seen); });
    tavro::Container c;
    c.bind(std::make_shared<tavro_db::Database>(*db));
    c.bind(std::make_shared<EngineBases>(EngineBases{engines.base(), engines.base()}));
    c.bind(std::make_shared<tavro::event::EventBus>(bus));
    ctx = tavro::Ctx::seal(std::move(c));
  }

  // Every engine and the judge have keys; the engines' endpoints are the stand-ins'.
  void save_keys(bool with_judge = true) {
    app::Settings s;
    s.probe_openai_key = "sk-openai-secret";
    s.probe_anthropic_key = "sk-ant-secret";
    s.probe_perplexity_key = "pplx-secret";
    s.probe_gemini_key = "gem-secret";
    s.probe_perplexity_endpoint = "  " + engines.perplexity_endpoint() + " ";
    s.probe_gemini_endpoint = engines.gemini_endpoint();
    if (with_judge) {
      s.probe_typesafe_key = "ts-secret";
      s.probe_typesafe_endpoint = judge.url_on("judge.test", "/v1/systemone");
    }
    ASSERT_TRUE(run(app::save_settings(*db, s)));
  }

  Services services() {
    Services s = app::probe_services(*db);
    s.bases = {engines.base(), engines.base()};
    return s;
  }

  std::string page() const { return site.url_on("acme.test", "/pricing"); }

  // The arguments of `probe_citations`.
  static tavro::Bytes probe_args(std::int64_t project, const std::string& url,
                                 const std::string& query, const std::vector<std::string>& names) {
    tavro::Bytes out;
    tavro::codec::msgpack::Writer w(out);
    w.write_array_header(4);
    w.write_int(project);
    w.write_str(url);
    w.write_str(query);
    w.write_array_header(static_cast<std::uint32_t>(names.size()));
    for (const auto& n : names) w.write_str(n);
    return out;
  }

  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    auto fetched = run(db->pool().fetch_all(sql));
    if (!fetched) throw std::runtime_error(fetched.error().display());
    std::vector<std::vector<std::string>> out;
    for (const auto& row : *fetched) {
      std::vector<std::string> cells;
      for (std::size_t i = 0; i < row.columns().size(); ++i) {
        auto text = row.text(i);
        cells.push_back(text ? *text : std::to_string(row.integer(i).value_or(-99)));
      }
      out.push_back(std::move(cells));
    }
    return out;
  }

  testing::Reply judged(const testing::Seen& seen) {
    ++judge_requests;
    return testing::judge_reply(seen, contradicted);
  }

  // The page's view of the bus: the events a probe sent, in the order they were sent.
  tavro::event::EventBus bus = tavro::event::EventBus::with_batch_window({});
  std::shared_ptr<tavro::event::Subscriber> page_events = bus.subscriber("page");
  testing::AnswerEngines engines;
  testing::TestServer judge;
  testing::TestServer site;
  std::atomic<int> judge_requests{0};
  std::string contradicted = "5 euros";
};

}  // namespace tavro_mox::visibility
