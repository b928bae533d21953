/*
 * Builds a notes application whose commands share one in-memory store behind a mutex, and grants
 * them to MCP clients by ability name. A call decodes its MessagePack arguments, takes the mutex,
 * reads or changes the rows and encodes its answer as JSON data. The live reads can back resources
 * and subscriptions, and a deletion tells the live registry to refresh them. `slow` and
 * `release_slow` meet through a flag and a signal in the same store. Since the store lasts as long
 * as the process, `reset_notes` has to run before the data is relied on.
 */
#include "fixture_app.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "tavro/codec/json_value.hpp"
#include "tavro/command.hpp"
#include "tavro/live.hpp"
#include "tavro/mcp/endpoint.hpp"
#include "tavro/mcp/server.hpp"
#include "tavro/mcp/settings.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/signal.hpp"

namespace tavro::test::mcp_fixture {

namespace {

using Json = nlohmann::json;
using command::CommandSig;
using command::Outcome;
using types::Primitive;

// The mutex guards `rows` and `is_released`, and `Slow` also reads the signal's epoch under it.
// The flag holds the state; the signal only wakes those who wait for it.
struct Notes {
  std::mutex mutex;
  // Ordered by id, so listings and searches come out in id order and a search with a limit keeps
  // the lowest ids.
  std::map<std::int64_t, std::pair<std::string, std::string>> rows;  // id → title, body
  rt::Signal released;
  bool is_released = false;
};

// One instance for the process, made on first use, so two servers built in the same process see
// the same notes.
Notes& notes() {
  static Notes n;
  return n;
}

Json note_json(std::int64_t id, const std::pair<std::string, std::string>& row) {
  return Json{{"id", id}, {"title", row.first}, {"body", row.second}};
}

// Bytes that don't decode, or decode to something other than an array, give an empty array.
// Callers therefore check the size and the type of each argument before they read it.
Json args_of(const Bytes& bytes) {
  auto v = codec::msgpack::decode_json(bytes);
  return v && v->is_array() ? *v : Json::array();
}

// Describes the record that `note_json` writes, so the field names here and there have to stay the
// same. Commands refer to it by its key, and the schemas then point to one shared `Note`
// definition.
types::Type note_type(types::Collection& types) {
  return types.refer("fixture::notes::Note", [](types::NamedType& t, types::Collection&) {
    t.name = "Note";
    t.module = "fixture::notes";
    t.doc = "One note.";
    types::Record r;
    r.fields.push_back({"id", types::Box(types::primitive(Primitive::i64)), "", {}, {}, false});
    r.fields.push_back({"title",
                        types::Box(types::primitive(Primitive::string)),
                        " The note's title.",
                        {},
                        {},
                        false});
    r.fields.push_back(
        {"body", types::Box(types::primitive(Primitive::string)), "", {}, {}, false});
    t.definition = types::Type{std::move(r)};
  });
}

Outcome done(const Json& value) {
  return codec::msgpack::encode_json(value);
}

class SearchNotes final : public command::Command {
 public:
  std::string_view name() const override { return "search_notes"; }
  std::optional<std::string_view> ability() const override { return "notes.read"; }
  std::string_view doc() const override { return "Titles of the notes that contain a word."; }
  bool is_live() const override { return true; }
  asio::awaitable<Outcome> call(Ctx, Bytes bytes) const override {
    const Json args = args_of(bytes);
    const std::string query =
        args.size() > 0 && args[0].is_string() ? args[0].get<std::string>() : "";
    // An argument that is absent, null or negative isn't an unsigned number, so the limit falls
    // back to 100.
    const std::size_t limit = args.size() > 1 && args[1].is_number_unsigned()
                                  ? args[1].get<std::size_t>()
                                  : std::size_t{100};
    Json titles = Json::array();
    // Held until the coroutine returns. Nothing is awaited in between, so the lock is released on
    // the thread that took it.
    std::lock_guard lock(notes().mutex);
    for (const auto& [id, row] : notes().rows) {
      // The match is a case-sensitive substring, and an empty query matches every title. With
      // limit 1, "Grocer" matches notes 1 and 3 but only "Groceries" is kept; with limit 0 the
      // list is empty.
      if (titles.size() < limit && row.first.find(query) != std::string::npos) {
        titles.push_back(row.first);
      }
    }
    co_return done(titles);
  }
  CommandSig sig(types::Collection&) const override {
    return {"search_notes",
            {{"query", types::primitive(Primitive::string)},
             {"limit", types::nullable(types::primitive(Primitive::u32))}},
            types::list_of(types::primitive(Primitive::string))};
  }
};

class GetNote final : public command::Command {
 public:
  std::string_view name() const override { return "get_note"; }
  std::optional<std::string_view> ability() const override { return "notes.read"; }
  std::string_view doc() const override { return "One note by its id."; }
  bool is_live() const override { return true; }
  asio::awaitable<Outcome> call(Ctx, Bytes bytes) const override {
    const Json args = args_of(bytes);
    // A missing or non-integer id becomes -1, which none of the starting notes has, so it ends in
    // the same error as an unknown id.
    const std::int64_t id =
        args.size() > 0 && args[0].is_number_integer() ? args[0].get<std::int64_t>() : -1;
    std::lock_guard lock(notes().mutex);
    const auto it = notes().rows.find(id);
    if (it == notes().rows.end()) {
      // The text is a JSON object of field to messages, which lets the server report the error
      // under `id`. `DeleteNote` fails with plain text instead.
      co_return std::unexpected(Error::command(R"({"id":["no note has this id"]})"));
    }
    co_return done(note_json(it->first, it->second));
  }
  CommandSig sig(types::Collection& types) const override {
    return {"get_note", {{"id", types::primitive(Primitive::i64)}}, note_type(types)};
  }
};

class ListNotes final : public command::Command {
 public:
  std::string_view name() const override { return "list_notes"; }
  std::optional<std::string_view> ability() const override { return "notes.read"; }
  std::string_view doc() const override { return "Every note."; }
  bool is_live() const override { return true; }
  asio::awaitable<Outcome> call(Ctx, Bytes) const override {
    Json out = Json::array();
    std::lock_guard lock(notes().mutex);
    for (const auto& [id, row] : notes().rows) out.push_back(note_json(id, row));
    co_return done(out);
  }
  CommandSig sig(types::Collection& types) const override {
    return {"list_notes", {}, types::list_of(note_type(types))};
  }
};

// Not live, unlike the three reads, so it is offered as a tool but not as a resource. Its ability
// is among those the grant puts under confirmation.
class DeleteNote final : public command::Command {
 public:
  std::string_view name() const override { return "delete_note"; }
  std::optional<std::string_view> ability() const override { return "notes.delete"; }
  // Only the first line appears in the question put to the user, so that line has to say by itself
  // what the call does.
  std::string_view doc() const override { return "Deletes a note for good.\nIt cannot be undone."; }
  asio::awaitable<Outcome> call(Ctx ctx, Bytes bytes) const override {
    const Json args = args_of(bytes);
    const std::int64_t id =
        args.size() > 0 && args[0].is_number_integer() ? args[0].get<std::int64_t>() : -1;
    bool removed = false;
    {
      // The inner scope drops the mutex before the registry is told, because the live commands it
      // refreshes take the same mutex.
      std::lock_guard lock(notes().mutex);
      removed = notes().rows.erase(id) > 0;
    }
    if (!removed) co_return std::unexpected(Error::command("no note has this id"));
    // Reached only when a row was really removed, so a failed deletion causes no refresh. Without
    // a registry in the context the deletion still succeeds.
    if (auto live = ctx.resolve<live::LiveRegistry>()) live->invalidate("notes");
    co_return done(nullptr);
  }
  CommandSig sig(types::Collection&) const override {
    return {"delete_note", {{"id", types::primitive(Primitive::i64)}}, types::nothing()};
  }
};

// Waits until `release_slow` runs, however long that takes.
class Slow final : public command::Command {
 public:
  std::string_view name() const override { return "slow"; }
  std::optional<std::string_view> ability() const override { return "notes.wait"; }
  std::string_view doc() const override { return "Answers once it is released."; }
  asio::awaitable<Outcome> call(Ctx, Bytes) const override {
    // The flag is checked again after each wake-up, since the result of the wait is ignored. The
    // lock isn't held across the wait: `ReleaseSlow` needs it, and the coroutine may resume on
    // another thread.
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(notes().mutex);
        if (notes().is_released) break;
        // Read under the same lock as the flag. A release that comes after the unlock notifies
        // after this epoch was taken, so the wait can tell that it happened.
        seen = notes().released.epoch();
      }
      (void)co_await notes().released.wait_until(std::chrono::steady_clock::time_point::max(),
                                                 seen);
    }
    co_return done("released");
  }
  CommandSig sig(types::Collection&) const override {
    return {"slow", {}, types::primitive(Primitive::string)};
  }
};

class ReleaseSlow final : public command::Command {
 public:
  std::string_view name() const override { return "release_slow"; }
  std::optional<std::string_view> ability() const override { return "notes.wait"; }
  asio::awaitable<Outcome> call(Ctx, Bytes) const override {
    {
      std::lock_guard lock(notes().mutex);
      // Set before the notification, so a woken `Slow` finds it true. It stays set, and later
      // `slow` calls return at once until `reset_notes` clears it.
      notes().is_released = true;
    }
    notes().released.notify_all();
    co_return done(true);
  }
  CommandSig sig(types::Collection&) const override {
    return {"release_slow", {}, types::primitive(Primitive::boolean)};
  }
};

// A command no grant names: never a tool.
class Hidden final : public command::Command {
 public:
  std::string_view name() const override { return "hidden"; }
  asio::awaitable<Outcome> call(Ctx, Bytes) const override { co_return done(nullptr); }
  CommandSig sig(types::Collection&) const override { return {"hidden", {}, types::nothing()}; }
};

// Candidates from the titles that hold what the user typed.
mcp::Completion search_titles() {
  return mcp::Completion{"search_notes", "title", {"query"}, false};
}

}  // namespace

void reset_notes() {
  // Replaces the whole map, so deleted notes come back. Two titles share the start "Grocer", which
  // gives searches a query with more than one match.
  std::lock_guard lock(notes().mutex);
  notes().rows = {{1, {"Groceries", "milk, eggs"}},
                  {2, {"Garden", "plant the beans"}},
                  {3, {"Grocery run", "Saturday"}}};
  notes().is_released = false;
}

int run_endpoint() {
  // Declared before the server and the App, so it is destroyed after them.
  rt::Runtime runtime;
  std::shared_ptr<mcp::McpServer> server;
  auto app = fixture_app();
  // The name and the grant are both copied out before `prepare` consumes the App.
  const std::string name = app.display_name();
  {
    // Preparing the App and building the server happen with this runtime entered. The guard ends
    // with the block, before this thread settles into reading standard input.
    const auto entered = runtime.enter();
    auto grant = *app.mcp_settings();
    auto prepared = std::move(app).prepare();
    auto built =
        mcp::build_server(prepared.ctx, prepared.registry, std::move(grant), name, "1.2.3");
    if (!built) return 1;
    server = *built;
  }
  if (!mcp::open_endpoint(name, server, runtime.executor())) return 1;
  // Printed only once the endpoint is open, so a parent process can wait for this line before it
  // connects. The flush matters because standard output is buffered when it is a pipe.
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  char c = 0;
  // The bytes read are thrown away. The loop only keeps the process alive until end of input or a
  // read error, while the runtime's threads serve.
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}

namespace {

// The notes application as the suites configure it.
App notes_app() {
  std::vector<std::unique_ptr<command::Command>> commands;
  commands.push_back(std::make_unique<SearchNotes>());
  commands.push_back(std::make_unique<GetNote>());
  commands.push_back(std::make_unique<ListNotes>());
  commands.push_back(std::make_unique<DeleteNote>());
  commands.push_back(std::make_unique<Slow>());
  commands.push_back(std::make_unique<ReleaseSlow>());
  commands.push_back(std::make_unique<Hidden>());
  // `notes.*` covers every command except `hidden`, which has no ability. `notes.delete` is both
  // allowed and confirmed, so it is listed but asks first. The `admin_only` prompt requires an
  // ability that isn't granted, so clients are told it doesn't exist.
  return App::create()
      .name("Notes Fixture")
      .version("1.2.3")
      .commands(std::move(commands))
      .mcp(mcp::Mcp::create()
               .allow_abilities({"notes.*"})
               .confirm_abilities({"notes.delete"})
               .limit("notes.wait", mcp::Limit{1000, std::chrono::seconds(60)})
               .prompt(mcp::Prompt{"summarize_note",
                                   "Summarize a note",
                                   "Asks for a short summary of one note.",
                                   "Summarize the note titled \"{title}\" in {style} words.",
                                   {{"title", "The note's title", search_titles(), true},
                                    {"style", "How few words", std::nullopt, false}},
                                   {"notes.read"},
                                   {}})
               .prompt(mcp::Prompt{"admin_only",
                                   "Hidden",
                                   std::nullopt,
                                   "Only {x}",
                                   {{"x", "", std::nullopt, true}},
                                   {"admin.tools"},
                                   {}})
               .complete_resource("search_notes", "query", search_titles()))
      .exit_signals(false);
}

}  // namespace

App with_diagnostics(App app) {
  return std::move(app).diagnostics().allow_frontend({security::Capability::Diagnostics});
}

App fixture_app() {
  return with_diagnostics(notes_app());
}

}  // namespace tavro::test::mcp_fixture
