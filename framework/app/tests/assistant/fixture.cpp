/*
 * Runs four small commands over one store of notes, and a scripted HTTP server that stands where a
 * model would be. Running resets the store and prepares the app; the commands then work on the
 * store from the runtime's threads, and tests look at it through the free functions. The store
 * belongs to the process, so a second Running resets the notes of the first. For the model side, a
 * test queues replies made with the JSON builders, and each request uses up the next one.
 */
#include "fixture.hpp"

#include <fmt/format.h>

#include <atomic>
#include <deque>
#include <map>

#include "tavro/codec/json_value.hpp"
#include "tavro/command.hpp"
#include "tavro/live.hpp"
#include "tavro/rt/signal.hpp"
#include "tavro_test/eventually.hpp"
#include "tavro_test/loopback_transport.hpp"

namespace tavro::test::assistant_fixture {

namespace {

using Json = nlohmann::json;
using command::CommandSig;
using command::Outcome;
using types::Primitive;

// The mutex guards rows and is_released. slow_runs is atomic because it is counted and read
// without the lock. The signal only wakes the waiting calls; is_released is what they go by. The
// map keeps the rows in order of id, so listings have a fixed order.
struct Notes {
  std::mutex mutex;
  std::map<std::int64_t, std::string> rows;
  rt::Signal released;
  bool is_released = false;
  std::atomic<int> slow_runs{0};
};

// A local static is built on first use, and C++ makes that safe between threads, so every command
// and test function gets the same store.
Notes& notes() {
  static Notes n;
  return n;
}

// Bytes that don't decode, or that hold something other than an array, become an empty list. Bad
// arguments therefore take the same path as missing ones: ListNotes lists everything and the
// lookups find nothing.
Json args_of(const Bytes& bytes) {
  auto v = codec::msgpack::decode_json(bytes);
  return v && v->is_array() ? *v : Json::array();
}

Outcome done(const Json& value) {
  return codec::msgpack::encode_json(value);
}

class ListNotes final : public command::Command {
 public:
  std::string_view name() const override { return "list_notes"; }
  std::optional<std::string_view> ability() const override { return "notes.read"; }
  std::string_view doc() const override { return "Every note whose title holds a word."; }
  bool is_live() const override { return true; }
  asio::awaitable<Outcome> call(Ctx, Bytes bytes) const override {
    const Json args = args_of(bytes);
    // A missing or null word becomes the empty string, which is found in every title, so all notes
    // are listed. The search minds case: "Gro" finds notes 1 and 3, "gro" none.
    const std::string word = !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
    Json out = Json::array();
    // There is no co_await after this line, so the coroutine never suspends with the mutex held
    // and the same thread unlocks it.
    std::lock_guard lock(notes().mutex);
    for (const auto& [id, title] : notes().rows) {
      if (title.find(word) != std::string::npos) out.push_back({{"id", id}, {"title", title}});
    }
    co_return done(out);
  }
  CommandSig sig(types::Collection&) const override {
    return {"list_notes",
            {{"word", types::nullable(types::primitive(Primitive::string))}},
            types::list_of(types::primitive(Primitive::string))};
  }
};

class GetNote final : public command::Command {
 public:
  std::string_view name() const override { return "get_note"; }
  std::optional<std::string_view> ability() const override { return "notes.read"; }
  std::string_view doc() const override { return ""; }
  bool is_live() const override { return true; }
  asio::awaitable<Outcome> call(Ctx, Bytes bytes) const override {
    const Json args = args_of(bytes);
    // A missing id, or one that isn't a whole number, becomes -1. The notes have ids 1 to 3, so it
    // ends in the same "not found" answer.
    const std::int64_t id =
        !args.empty() && args[0].is_number_integer() ? args[0].get<std::int64_t>() : -1;
    std::lock_guard lock(notes().mutex);
    const auto it = notes().rows.find(id);
    if (it == notes().rows.end()) {
      // The message is itself a JSON object from field to sentences, the form that
      // agent::validation_bag reads. DeleteNote fails with plain text instead, so both kinds of
      // failure can be tested.
      co_return std::unexpected(Error::command(R"({"id":["no note has this id"]})"));
    }
    co_return done(Json{{"id", id}, {"title", it->second}});
  }
  CommandSig sig(types::Collection&) const override {
    return {"get_note",
            {{"id", types::primitive(Primitive::i64)}},
            types::primitive(Primitive::string)};
  }
};

class DeleteNote final : public command::Command {
 public:
  std::string_view name() const override { return "delete_note"; }
  std::optional<std::string_view> ability() const override { return "notes.delete"; }
  std::string_view doc() const override { return "Deletes a note for good."; }
  asio::awaitable<Outcome> call(Ctx, Bytes bytes) const override {
    const Json args = args_of(bytes);
    const std::int64_t id =
        !args.empty() && args[0].is_number_integer() ? args[0].get<std::int64_t>() : -1;
    std::lock_guard lock(notes().mutex);
    // erase returns how many rows it removed, so the check and the deletion are one step under the
    // lock. Deleting the same note again gives the error.
    if (notes().rows.erase(id) == 0) co_return std::unexpected(Error::command("no such note"));
    co_return done(Json{{"id", id}});
  }
  CommandSig sig(types::Collection&) const override {
    return {"delete_note", {{"id", types::primitive(Primitive::i64)}}, types::nothing()};
  }
};

class Slow final : public command::Command {
 public:
  std::string_view name() const override { return "slow"; }
  std::optional<std::string_view> ability() const override { return "notes.wait"; }
  std::string_view doc() const override { return "Answers once it is released."; }
  asio::awaitable<Outcome> call(Ctx, Bytes) const override {
    // Counted before the wait, so a test can watch slow_runs() to know that the call is under way
    // while it still hangs.
    ++notes().slow_runs;
    for (;;) {
      std::uint64_t seen = 0;
      {
        // The flag and the epoch are read under one lock, and release_slow() sets the flag under
        // the same lock before it notifies. A release that falls between this block and the wait
        // has moved the epoch past seen, so it isn't missed. The block ends before the co_await:
        // with the mutex still held, release_slow() could not get in. The wait has no deadline,
        // and the loop checks the flag again after each wake.
        std::lock_guard lock(notes().mutex);
        if (notes().is_released) break;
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

}  // namespace

// Clearing is_released matters as much as the rows: the last Running set it when it was destroyed,
// and Slow would otherwise answer at once.
void reset_notes() {
  std::lock_guard lock(notes().mutex);
  notes().rows = {{1, "Groceries"}, {2, "Garden"}, {3, "Grocery run"}};
  notes().is_released = false;
  notes().slow_runs = 0;
}

// Takes the lock because commands may be changing the rows on the runtime's threads.
std::size_t note_count() {
  std::lock_guard lock(notes().mutex);
  return notes().rows.size();
}

int slow_runs() {
  return notes().slow_runs.load();
}

// The flag is set before the signal, or a woken call would find it false and wait again. The
// notification comes after the lock is given up, so woken calls don't run into it. The flag stays
// set, so later calls of Slow answer at once until reset_notes().
void release_slow() {
  {
    std::lock_guard lock(notes().mutex);
    notes().is_released = true;
  }
  notes().released.notify_all();
}

// The pattern notes.* also takes in notes.delete, so that ability is both allowed and under
// confirmation.
tavro::assistant::Assistant default_settings() {
  return tavro::assistant::Assistant::create().expose(
      mcp::Mcp::create().allow_abilities({"notes.*"}).confirm_abilities({"notes.delete"}));
}

App fixture_app(tavro::assistant::Assistant settings, std::optional<tavro_ai::Ai> ai) {
  std::vector<std::unique_ptr<command::Command>> commands;
  // The commands are pushed one by one because a unique_ptr can't be copied out of an initializer
  // list.
  commands.push_back(std::make_unique<ListNotes>());
  commands.push_back(std::make_unique<GetNote>());
  commands.push_back(std::make_unique<DeleteNote>());
  commands.push_back(std::make_unique<Slow>());
  auto app = App::create()
                 .name("Assistant Fixture")
                 .commands(std::move(commands))
                 .assistant(std::move(settings))
                 .exit_signals(false);
  // Without a model nothing is bound here. The lambda keeps its own copy of the Ai, so it doesn't
  // depend on this function's argument when the container is filled.
  if (ai) {
    app = std::move(app).with_container(
        [ai = *ai](Container& c) { c.bind(std::make_shared<tavro_ai::Ai>(ai)); });
  }
  return app;
}

// The runtime is entered before prepare() and stays so until the constructor ends. The bus the
// member started with is replaced by the app's own, so watch() and events() look at the bus the
// app publishes on.
Running::Running(tavro::assistant::Assistant settings, std::optional<tavro_ai::Ai> ai) {
  reset_notes();
  const auto entered = runtime.enter();
  prepared.emplace(fixture_app(std::move(settings), std::move(ai)).prepare());
  assistants = prepared->ctx.resolve<tavro::assistant::Assistants>();
  bus = *prepared->ctx.resolve<event::EventBus>();
}

// Calls still waiting in Slow are released first, so they can finish, and then the assistants are
// stopped. Both happen before any member is destroyed, and the runtime, declared first, goes last.
Running::~Running() {
  release_slow();
  if (assistants) assistants->stop_all();
}

// Events that the same take() returns under another name are left out of the result.
std::vector<Json> Running::events(const std::string& client, std::string_view name) {
  std::vector<Json> out;
  for (const auto& e : bus.subscriber(client)->take()) {
    if (*e.name == name) out.push_back(Json::from_msgpack(*e.payload));
  }
  return out;
}

ModelServer::ModelServer() {
  // The pattern matches every POST path, so one server can play either provider.
  server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    {
      // The lock covers noting the request and picking its handler, not running it. A handler may
      // therefore take its time, or call then() or requests(), without a deadlock. A body that
      // isn't JSON is kept as a discarded value instead of throwing, so it still counts as a
      // request.
      std::lock_guard lock(mutex_);
      requests_.push_back(Json::parse(req.body, nullptr, false));
      if (next_ < script_.size()) handler = script_[next_++];
    }
    if (handler) {
      handler(req, res);
    } else {
      // A request beyond the script fails with a clear message instead of leaving the client
      // waiting.
      res.status = 500;
      res.set_content(R"({"error":{"message":"the script has no more replies"}})",
                      "application/json");
    }
  });
  // The system picks a free port, so test programs running side by side don't collide. Binding
  // comes before the thread starts, so port_ is set by the time base_url() can be called.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  (void)tavro::test::eventually([this] { return server_.is_running(); });
}

ModelServer::~ModelServer() {
  // stop() makes the listening call return, so the join can end. A std::thread destroyed without a
  // join would end the program.
  server_.stop();
  thread_.join();
}

void ModelServer::then(Handler handler) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(handler));
}

std::string ModelServer::base_url() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

// Returns a copy, so the caller can read it while the server goes on adding requests.
std::vector<Json> ModelServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string anthropic_stream(const std::vector<std::string>& pieces) {
  std::string out;
  auto event = [&](std::string_view type, const Json& data) {
    // The blank line is what ends an event in a server-sent stream.
    out += fmt::format("event: {}\ndata: {}\n\n", type, data.dump());
  };
  event("message_start", {{"type", "message_start"},
                          {"message",
                           {{"id", "m1"},
                            {"type", "message"},
                            {"role", "assistant"},
                            {"content", Json::array()},
                            {"usage", {{"input_tokens", 10}, {"output_tokens", 0}}}}}});
  event("content_block_start", {{"type", "content_block_start"},
                                {"index", 0},
                                {"content_block", {{"type", "text"}, {"text", ""}}}});
  // Each piece becomes a delta of its own, so a test decides where the text is split. {"Hel",
  // "lo"} gives two deltas among seven events; no pieces give five events and an empty text.
  for (const auto& piece : pieces) {
    event("content_block_delta", {{"type", "content_block_delta"},
                                  {"index", 0},
                                  {"delta", {{"type", "text_delta"}, {"text", piece}}}});
  }
  event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
  event("message_delta", {{"type", "message_delta"},
                          {"delta", {{"stop_reason", "end_turn"}}},
                          {"usage", {{"output_tokens", 5}}}});
  event("message_stop", {{"type", "message_stop"}});
  return out;
}

// The input stays a JSON object here, whereas openai_tool_calls() has to turn its arguments into
// text. The extra braces around the block make content an array of one.
std::string anthropic_tool_use(const std::string& id, const std::string& name, const Json& input) {
  return Json{{"id", "m0"},
              {"type", "message"},
              {"role", "assistant"},
              {"stop_reason", "tool_use"},
              {"content", {{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}}}},
              {"usage", {{"input_tokens", 7}, {"output_tokens", 3}}}}
      .dump();
}

std::string openai_text(const std::string& text) {
  return Json{{"choices",
               {{{"index", 0},
                 {"finish_reason", "stop"},
                 {"message", {{"role", "assistant"}, {"content", text}}}}}},
              {"usage", {{"prompt_tokens", 4}, {"completion_tokens", 2}}}}
      .dump();
}

std::string openai_tool_calls(const std::vector<std::pair<std::string, Json>>& calls) {
  Json list = Json::array();
  int n = 0;
  for (const auto& [name, args] : calls) {
    // The ids count from call_1 in each reply, so two calls in one reply can be told apart. OpenAI
    // carries the arguments as a string of JSON, hence the inner dump().
    list.push_back({{"id", fmt::format("call_{}", ++n)},
                    {"type", "function"},
                    {"function", {{"name", name}, {"arguments", args.dump()}}}});
  }
  return Json{
      {"choices",
       {{{"index", 0},
         {"finish_reason", "tool_calls"},
         {"message", {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", list}}}}}},
      {"usage", {{"prompt_tokens", 4}, {"completion_tokens", 2}}}}
      .dump();
}

// The address is read once, here, so the server has to exist before the client and outlive its
// calls. With no retries a failed reply costs one request; a retry would use up the next scripted
// handler and add to requests().
tavro_ai::Ai loopback_ai(const ModelServer& server, tavro_ai::Provider provider, std::string key) {
  return tavro_ai::Ai::builder()
      .transport(std::make_shared<LoopbackTransport>())
      .base_url(provider, server.base_url())
      .default_provider(provider)
      .text_model("loopback-model")
      .key(provider, std::move(key))
      .retries(0)
      .build();
}

}  // namespace tavro::test::assistant_fixture
