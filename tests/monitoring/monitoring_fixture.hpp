#pragma once

// The monitoring suites' fixture: a migrated database, the application's command table, argument
// arrays as the page sends them, and rows written straight into the monitoring tables.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/name_server.hpp"
#include "support/settings_fixture.hpp"
#include "tavro/codec/msgpack.hpp"
#include "web/http/resolver.hpp"

namespace tavro_mox::testing {

class MonitoringTest : public CommandTest {
 protected:
  // A monitor keeps what its host resolved to when it was made: the names the suites make
  // monitors for are asked of a name server on loopback, which knows none of them.
  MonitoringTest() { web::http::set_name_servers(dns.servers()); }
  ~MonitoringTest() override { web::http::set_name_servers(""); }

  // The failure text of a command that must fail.
  std::string failure(std::string_view command, tavro::Bytes arguments) {
    auto got = call(command, std::move(arguments));
    if (got) throw std::runtime_error(std::string(command) + " succeeded");
    return std::string(got.error().display());
  }

  void execute(const std::string& sql, tavro_db::Params params = {}) {
    auto done = run(db->pool().execute(sql, std::move(params)));
    if (!done) throw std::runtime_error(done.error().display());
  }

  std::string text(const std::string& sql, tavro_db::Params params = {}) {
    auto row = run(db->pool().fetch_one(sql, std::move(params)));
    if (!row) throw std::runtime_error(row.error().display());
    return row->text(std::size_t{0}).value();
  }

  std::int64_t integer(const std::string& sql, tavro_db::Params params = {}) {
    auto row = run(db->pool().fetch_one(sql, std::move(params)));
    if (!row) throw std::runtime_error(row.error().display());
    return row->integer(std::size_t{0}).value();
  }

  // An alert row as a writer stores it.
  void store_alert(std::int64_t project_id, const std::string& kind, std::int64_t read = 0) {
    execute(
        "INSERT INTO alerts (project_id, monitor_id, url, kind, message, old_score, new_score, "
        "read) VALUES (?, 1, 'https://a.test/', ?, 'm', 1, 2, ?)",
        {project_id, kind, read});
  }

  // A run-log row as a runner writes it.
  void store_run(std::int64_t project_id, const std::string& kind, const std::string& status,
                 std::int64_t started_at) {
    execute(
        "INSERT INTO run_log (project_id, kind, job_id, label, runner, status, started_at) VALUES "
        "(?, ?, 1, 'l', 'app', ?, ?)",
        {project_id, kind, status, started_at});
  }

  NameServer dns;
};

}  // namespace tavro_mox::testing
