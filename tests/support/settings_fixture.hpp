#pragma once

// A migrated database in a private folder, a runtime to run tasks on, and an in-memory keychain
// installed as the process's keychain for the length of a test.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/command_table.hpp"
#include "app/settings.hpp"
#include "app/startup.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/platform/keychain.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_db/database.hpp"
#include "tavro_test/temp_dir.hpp"

namespace tavro_mox::testing {

class DatabaseTest : public ::testing::Test {
 protected:
  DatabaseTest() : runtime(2, 4) {
    const auto file = folder.path() / "tavro-mox.db";
    const auto migrations = app::write_migrations(folder.path());
    const std::string url = "sqlite://" + file.string() + "?mode=rwc";
    auto prepared = run(app::prepare_database(migrations, url, file, {}));
    if (!prepared) throw std::runtime_error(prepared.error().message);
    auto connected = run(tavro_db::Database::connect_with(url));
    if (!connected) throw std::runtime_error(connected.error().display());
    db.emplace(std::move(*connected));
  }

  template <class T>
  T run(tavro::rt::Task<T> task) {
    return tavro::rt::block_on(runtime, std::move(task));
  }

  void exec(const std::string& sql) {
    auto done = run(db->pool().execute_script(sql));
    if (!done) throw std::runtime_error(done.error().display());
  }

  // The stored value of the settings row, none when there is no row.
  std::optional<std::string> row() {
    auto rows = run(db->pool().fetch_all("SELECT value FROM settings WHERE key = 'app'"));
    if (!rows) throw std::runtime_error(rows.error().display());
    if (rows->empty()) return std::nullopt;
    return rows->front().text(0).value();
  }
  void set_row(const std::string& value) {
    auto done = run(db->pool().execute(
        "INSERT INTO settings (key, value) VALUES ('app', ?) ON CONFLICT(key) DO UPDATE SET "
        "value = excluded.value",
        {value}));
    if (!done) throw std::runtime_error(done.error().display());
  }

  std::int64_t count(const std::string& sql) {
    auto rows = run(db->pool().fetch_all(sql));
    if (!rows) throw std::runtime_error(rows.error().display());
    return rows->front().integer(0).value();
  }

  tavro_test::TempDir folder;
  tavro::rt::Runtime runtime;
  std::optional<tavro_db::Database> db;
};

// The in-memory keychain in place of the Secret Service while the test runs.
class KeychainTest : public DatabaseTest {
 protected:
  KeychainTest() : keychain(std::make_shared<tavro::platform::keychain::MemoryKeychain>()) {
    tavro::platform::keychain::install(keychain);
  }
  ~KeychainTest() override { tavro::platform::keychain::install(nullptr); }

  std::optional<std::string> item(const std::string& account) const {
    const auto items = keychain->items();
    const auto it = items.find({std::string(app::kKeychainService), account});
    if (it == items.end()) return std::nullopt;
    return it->second;
  }

  std::shared_ptr<tavro::platform::keychain::MemoryKeychain> keychain;
};

// Calls commands as the page does: a context holding the test's database, the argument bytes.
class CommandTest : public KeychainTest {
 protected:
  CommandTest() : ctx(make_ctx(*db)) {}

  static tavro::Ctx make_ctx(const tavro_db::Database& db) {
    tavro::Container c;
    c.bind(std::make_shared<tavro_db::Database>(db));
    return tavro::Ctx::seal(std::move(c));
  }

  tavro::command::Outcome call(const tavro::command::Command& cmd, tavro::Bytes args) {
    return run(cmd.call(ctx, std::move(args)));
  }
  // Calls the command of the application's table by name.
  tavro::command::Outcome call(std::string_view name, tavro::Bytes args) {
    const tavro::command::Command* cmd = registry.find(name);
    if (cmd == nullptr) throw std::runtime_error("no command " + std::string(name));
    return call(*cmd, std::move(args));
  }

  // A MessagePack argument array of booleans, integers and texts, in order, as the page sends it.
  template <class... A>
  static tavro::Bytes args(const A&... values) {
    tavro::Bytes out;
    tavro::codec::msgpack::Writer w(out);
    w.write_array_header(sizeof...(A));
    const auto one = [&w](const auto& v) {
      using V = std::decay_t<decltype(v)>;
      if constexpr (std::is_same_v<V, bool>) {
        w.write_bool(v);
      } else if constexpr (std::is_integral_v<V>) {
        w.write_int(v);
      } else {
        w.write_str(v);
      }
    };
    (one(values), ...);
    return out;
  }

  // The command's answer read as `T`; a failed command fails the test loudly.
  template <class T>
  T answer(std::string_view command, tavro::Bytes arguments) {
    auto got = call(command, std::move(arguments));
    if (!got) throw std::runtime_error(std::string(command) + ": " + got.error().display());
    auto read = tavro::codec::msgpack::read<T>(*got);
    if (!read) throw std::runtime_error(std::string(command) + ": answer does not read");
    return std::move(*read);
  }

  tavro::Ctx ctx;
  tavro::command::CommandRegistry registry = [] {
    tavro::command::CommandRegistry r;
    for (auto& c : app::command_table()) r.register_command(std::move(c));
    return r;
  }();
};

}  // namespace tavro_mox::testing
