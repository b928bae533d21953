// The window-side routes called directly, with the services they reach bound as fakes in a
// sealed container (or left out, for the replies of an app that configures none of them).

#include "tavro/shell/window_routes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "facade_support.hpp"
#include "tavro/assistant/assistants.hpp"
#include "tavro/codec/json_value.hpp"
#include "tavro/diagnostics/page_errors.hpp"
#include "tavro/diagnostics/report.hpp"
#include "tavro/files/registry.hpp"
#include "tavro/live.hpp"
#include "tavro/log.hpp"
#include "tavro/menu/app_menu.hpp"
#include "tavro/microphone/microphone.hpp"
#include "tavro/microphone/transcriber.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/updater/config.hpp"
#include "tavro_test/eventually.hpp"
#include "tavro_test/manual_time.hpp"
#include "tavro_test/msgpack_text.hpp"
#include "tavro_test/temp_dir.hpp"

using namespace tavro;
using namespace tavro::shell;
using namespace std::chrono_literals;
using platform::HeadlessWindows;
using platform::WindowCommand;
using Headers = std::vector<std::pair<std::string, std::string>>;
using RouteFn = std::function<rt::Task<Reply>(RouteCall)>;

namespace {

using tavro::test::msgpack_str;

// ---- MessagePack bodies ----------------------------------------------------------------------

Bytes json(const nlohmann::json& j) {
  return codec::msgpack::encode_json(j);
}
// Single-byte MessagePack values: nil, true, false and an array without elements. The last one
// also serves, written out as {0x90}, as the argument list for a live command that takes no
// arguments.
const Bytes kNil{0xc0};
const Bytes kTrue{0xc3};
const Bytes kFalse{0xc2};
const Bytes kEmptyList{0x90};

// A map written in the given order (the reply forms keep their field order).
Bytes ordered(const std::vector<std::pair<std::string, nlohmann::json>>& fields) {
  // A plain nlohmann::json object sorts its keys, so encoding a whole map through it would lose
  // the order. For example {enabled, checked, label} would come out as checked, enabled, label,
  // and the byte comparison in expect_ok would fail.
  Bytes out;
  codec::msgpack::Writer w(out);
  w.write_map_header(fields.size());
  for (const auto& [k, v] : fields) {
    w.write_str(k);
    // The value is inserted straight into the buffer the writer appends to, so it lands right
    // behind the key just written. Keep the two steps in this order, since a MessagePack map is
    // read as alternating keys and values.
    auto value = json(v);
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

std::string text_of(const Reply& r) {
  return {r.body.begin(), r.body.end()};
}

// The error form: status, kind (none: msgpack_err's form without one) and text.
void expect_error(const Reply& r, std::uint16_t status, std::optional<std::string> kind,
                  const std::string& text) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.header("x-tavro-status"), "error");
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  if (kind) {
    EXPECT_EQ(r.header("x-tavro-error-kind"), *kind);
  } else {
    // A missing kind is part of the reply's form, so the header has to be absent, not just
    // different.
    EXPECT_FALSE(r.header("x-tavro-error-kind"));
  }
  EXPECT_EQ(text_of(r), text);
}

// The body is compared byte by byte, so field order and the encoding chosen for each number count,
// not just the decoded value.
void expect_ok(const Reply& r, const Bytes& body) {
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("x-tavro-status"), "ok");
  EXPECT_EQ(r.body, body);
}

// ---- fakes -----------------------------------------------------------------------------------

// The microphone service over an input that holds a second of a tone; it refuses, or throws,
// when told to.
struct FakeInput final : microphone::Input {
  // The text start() fails with, as an input that reports its own error. `throws` is looked at
  // first and stands for an input whose work breaks off with an exception, which the service has
  // to turn into an error itself.
  std::optional<std::string> refuse;
  bool throws = false;
  struct Held final : microphone::Capture {};

  std::expected<std::unique_ptr<microphone::Capture>, std::string> start(
      std::shared_ptr<microphone::Buffer> buffer) override {
    if (throws) throw std::runtime_error("boom");
    if (refuse) return std::unexpected(*refuse);
    // The buffer is shared with the microphone service, so the samples are written under its
    // mutex.
    const std::lock_guard lock(buffer->mutex);
    buffer->rate = 16'000;
    buffer->channels = 1;
    // 16,000 samples on one channel at 16,000 a second make one second. The size of the written
    // recording in MicrophoneOps is worked out from this number.
    for (int i = 0; i < 16'000; ++i) buffer->samples.push_back(i % 2 == 0 ? 0.25f : -0.25f);
    return std::make_unique<Held>();
  }
};

// Answers from what it is handed: the transcript names the byte count and the file, which proves
// that the route passed on the content and not a path. A file whose content is "fail" picks the
// refusal.
struct FakeTranscriber final : microphone::Transcriber {
  std::optional<std::string> language;
  rt::Task<std::expected<std::string, std::string>> transcribe(
      std::string audio, std::string name, std::optional<std::string> lang) override {
    // Kept before the outcome is decided, so a test can read the language of the latest call even
    // if that call was refused.
    language = std::move(lang);
    if (audio == "fail") co_return std::unexpected(std::string("api error 400: bad audio"));
    co_return fmt::format("heard {} bytes of {}", audio.size(), name);
  }
};

// Each answer is a field that a test sets before the call. Left as they are, nothing is staged,
// the check finds no newer release, and relaunching succeeds.
struct FakeUpdater final : updater::running::RunningUpdater {
  std::optional<std::string> staged;
  bool ask = false;
  std::expected<std::optional<updater::running::Release>, std::string> checked;
  std::expected<void, std::string> relaunched;
  // Atomic because the test polls the count while the install may still run on a thread of the
  // runtime.
  std::atomic<int> installs{0};

  std::optional<std::string> staged_version() const override { return staged; }
  bool asks_before_restart() const override { return ask; }
  rt::Task<std::expected<std::optional<updater::running::Release>, std::string>> check() override {
    co_return checked;
  }
  rt::Task<std::expected<void, std::string>> install_update() override {
    ++installs;
    co_return std::expected<void, std::string>{};
  }
  std::expected<void, std::string> relaunch() override { return relaunched; }
};

// A live command answering 7, and one that only writes.
class Seven final : public command::Command {
 public:
  Seven(std::string name, bool live) : name_(std::move(name)), live_(live) {}
  std::string_view name() const override { return name_; }
  bool is_live() const override { return live_; }
  // Context and arguments are ignored. The work sits in a static coroutine, so the awaitable holds
  // no pointer to this command.
  asio::awaitable<command::Outcome> call(Ctx, Bytes) const override { return run(); }
  command::CommandSig sig(types::Collection&) const override {
    return {name_, {}, types::primitive(types::Primitive::i64)};
  }

 private:
  // The single byte 0x07 is the MessagePack form of the integer 7, so the outcome is already an
  // encoded value.
  static asio::awaitable<command::Outcome> run() { co_return Bytes{0x07}; }
  std::string name_;
  bool live_;
};

// ---- the fixture -----------------------------------------------------------------------------

class Routes : public ::testing::Test {
 protected:
  // Declared first and therefore destroyed last, after the bus, the container and the runner that
  // tasks on it may use.
  rt::Runtime runtime{2, 2};
  // With no batch window events don't wait to be grouped.
  event::EventBus bus = event::EventBus::with_batch_window(event::Duration::zero());
  Container container;
  std::shared_ptr<Runner> runner;
  // The tests rely on two of these values: 7 is the target expected on posted window commands, and
  // "main" is the label that owns recordings made through call().
  std::shared_ptr<const WindowRef> window =
      std::make_shared<const WindowRef>(WindowRef{7, "main", {}, false, 1});
  // A null window to point `from` at. Passing &no_window makes a call that comes from no window,
  // while leaving `from` out means the fixture's own window.
  std::shared_ptr<const WindowRef> no_window;

  // Seals what was bound; later binds are not seen.
  void seal() { runner = std::make_shared<Runner>(Ctx::seal(std::move(container)), nullptr, bus); }

  // Runs a route to its end before returning, so it suits routes that need nothing more from the
  // test. The first call seals the container, so everything a route should find has to be bound
  // before it. The request and the op live in this frame and its caller's, which outlast the
  // blocking wait.
  Reply call(const RouteFn& route, std::string_view op, Bytes body = {},
             const std::shared_ptr<const WindowRef>* from = nullptr) {
    if (!runner) seal();
    Request request{"POST", "/", {}, std::move(body)};
    RouteCall c{request, runner, from ? *from : window, op, "page-1"};
    return rt::block_on(runtime, route(c));
  }

  // Starts a route in its own task, for routes that wait on a fake's answer.
  struct Running {
    // The task works through a raw pointer to this request, so the owner has to be kept until
    // finish(). It is on the heap so that its address stays the same when a Running is moved.
    std::unique_ptr<Request> request;
    rt::JoinHandle<Reply> handle;
  };
  // Every argument but the request comes by value and so lives in the coroutine's frame. That
  // keeps the op's text, the window and anything the route function has captured valid until the
  // awaited route is done; a reference to the caller's variables could dangle once start() has
  // returned.
  static rt::Task<Reply> run_call(std::shared_ptr<Runner> r, std::shared_ptr<const WindowRef> w,
                                  Request* request, std::string op, RouteFn route) {
    RouteCall c{*request, r, w, op, "page-1"};
    co_return co_await route(c);
  }
  Running start(RouteFn route, std::string op, Bytes body = {},
                std::shared_ptr<const WindowRef> from = nullptr, bool use_window = true) {
    if (!runner) seal();
    auto request = std::make_unique<Request>(Request{"POST", "/", {}, std::move(body)});
    // Three cases: the given window, the fixture's window if none is given, or no window at all
    // when use_window is false. The flag is needed because a null `from` already means the
    // default.
    auto w = use_window ? (from ? from : window) : nullptr;
    auto handle = rt::spawn(runtime.executor(),
                            run_call(runner, w, request.get(), std::move(op), std::move(route)));
    return {std::move(request), std::move(handle)};
  }
  Reply finish(Running& running) {
    auto joined = rt::block_on(runtime, running.handle.join());
    // If the task failed there is no reply. The expectation records that, and an empty Reply lets
    // the caller go on to its own checks.
    EXPECT_TRUE(joined.has_value());
    return joined ? std::move(*joined) : Reply{};
  }
};

// Looks through the latest 1000 log records. The log isn't tied to a fixture, so a record from an
// earlier test can match as well; where that matters, compare count_logged before and after.
bool logged(std::string_view target, std::string_view prefix) {
  for (const auto& r : log::recent(1000)) {
    if (r.target == target && r.message.starts_with(prefix)) return true;
  }
  return false;
}
std::size_t count_logged(std::string_view target, std::string_view prefix) {
  std::size_t n = 0;
  // The comparison binds tighter than +=, so each record adds 1 or 0.
  for (const auto& r : log::recent(1000)) n += r.target == target && r.message.starts_with(prefix);
  return n;
}

// ---- an app that configures none of the services ---------------------------------------------

TEST_F(Routes, UnboundServicesAnswerTheirFixedReplies) {
  const std::string no_mic =
      "this app has no microphone: App::microphone(why), with tavro's `microphone` feature";
  struct Row {
    const char* what;
    RouteFn route;
    const char* op;
    Bytes body;
    std::uint16_t status;
    std::optional<std::string> kind;
    std::string text;
  };
  // Two rows fix the order of checks. 0xc1 is a byte that MessagePack leaves unused, so the menu
  // row shows that a missing menu is reported before the body is decoded. The "zip" row shows that
  // diagnostics being off wins over an unknown op, which gets another kind in DiagnosticsOps.
  const std::vector<Row> rows = {
      {"live", routes::serve_live, "count", {0x90}, 500, "command", "live queries aren't set up"},
      {"menu set, invalid body",
       routes::serve_menu,
       "set",
       {0xc1},
       500,
       {},
       "this app has no menu"},
      {"menu state",
       routes::serve_menu,
       "state",
       msgpack_str("x"),
       500,
       {},
       "this app has no menu"},
      {"pdf", routes::serve_pdf, "", {}, 500, {}, "window control unavailable"},
      {"window", routes::serve_window, "minimize", {}, 500, {}, "window control unavailable"},
      {"mic start", routes::serve_mic, "start", {}, 500, "command", no_mic},
      {"mic stop", routes::serve_mic, "stop", {}, 500, "command", no_mic},
      {"completion", routes::serve_assistant_complete, "complete",
       json({{"prompt", "p"}, {"argument", "a"}}), 500, "command",
       "this app has no assistant: App::assistant(..)"},
      {"restart", routes::serve_update_restart, "", {}, 500, {}, "updater not configured"},
      {"diagnostics text",
       routes::serve_diagnostics,
       "text",
       {},
       404,
       "off",
       "diagnostics are off: add App::diagnostics()"},
      {"diagnostics other op",
       routes::serve_diagnostics,
       "zip",
       {},
       404,
       "off",
       "diagnostics are off: add App::diagnostics()"},
  };
  // Nothing has been bound, so the first call seals an empty container that all rows then share.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    expect_error(call(row.route, row.op, row.body), row.status, row.kind, row.text);
  }
}

TEST_F(Routes, UpdaterRoutesWithoutUpdater) {
  // Unlike a restart, a check without an updater is a successful reply whose body carries the
  // reason. A page can read `available` and `ready` there without handling an error.
  const Reply check = call(routes::serve_update_check, "");
  expect_ok(check,
            ordered({{"available", false}, {"error", "updater not configured"}, {"ready", false}}));
  EXPECT_EQ(check.header("cache-control"), "no-store");
  expect_ok(call(routes::serve_update_install, ""), kTrue);
}

TEST_F(Routes, PageErrorWithoutStoreIsAcknowledged) {
  expect_ok(call(routes::serve_page_error, "", json({{"message", "x"}})), kTrue);
}

// ---- live queries ----------------------------------------------------------------------------

// Notes the origin of every call that passes it, as "page", "assistant" or "mcp <client>".
class SeesOrigins final : public middleware::Middleware {
 public:
  // Kept apart from the middleware and shared by pointer: the registry takes the middleware over,
  // and handle() is const, yet the test still needs to read the list afterwards.
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> origins;
  };
  explicit SeesOrigins(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  asio::awaitable<command::Outcome> handle(Ctx ctx, middleware::Call call,
                                           middleware::Next next) const override {
    {
      // The inner block ends the lock before the next step is called, so the mutex isn't held for
      // the rest of the chain. The origin has to be read here too, because the call is moved away
      // below.
      const std::lock_guard lock(seen_->mutex);
      seen_->origins.push_back(shown(call.origin));
    }
    return middleware::run_next(std::move(next), std::move(ctx), std::move(call));
  }

 private:
  static std::string shown(const middleware::Origin& origin) {
    switch (origin.kind) {
      case middleware::Origin::Kind::page:
        return "page";
      case middleware::Origin::Kind::assistant:
        return "assistant";
      case middleware::Origin::Kind::mcp:
        return "mcp " + origin.client;
    }
    // Reached if `kind` holds none of the listed values; without it the function could end without
    // returning.
    return "?";
  }
  std::shared_ptr<Seen> seen_;
};

class LiveRoutes : public Routes {
 protected:
  std::shared_ptr<live::LiveRegistry> live = std::make_shared<live::LiveRegistry>(bus);
  std::shared_ptr<SeesOrigins::Seen> seen = std::make_shared<SeesOrigins::Seen>();
  // The order matters. The registry of live queries has to be bound before sealing, sealing
  // creates the runner whose context attach() needs, and the commands are registered and finalized
  // before they are attached. The context is handed over downgraded, since the container already
  // owns the live registry and a strong handle back would keep both alive.
  void SetUp() override {
    container.bind(live);
    seal();
    auto registry = std::make_shared<command::CommandRegistry>();
    registry->register_command(std::make_unique<Seven>("seven", true));
    registry->register_command(std::make_unique<Seven>("write", false));
    registry->add_global(std::make_shared<SeesOrigins>(seen));
    ASSERT_TRUE(registry->finalize());
    live->attach(runner->ctx.downgrade(), registry, runtime.executor());
  }
  std::vector<std::string> origins() {
    // Returns a copy made under the lock, as a refresh may add an origin from another thread at
    // any moment.
    const std::lock_guard lock(seen->mutex);
    return seen->origins;
  }
};

// The client id keys the page's events; it is no MCP client, and the runs are the page's calls.
TEST_F(LiveRoutes, RunsAreThePagesCallsFirstAndOnRefresh) {
  ASSERT_EQ(call(routes::serve_live, "seven", {0x90}).status, 200);
  EXPECT_EQ(origins(), std::vector<std::string>{"page"});

  {
    // The test's thread doesn't belong to the runtime, so it enters the runtime for the call that
    // sets off the refresh, and leaves it before waiting.
    const auto inside = runtime.enter();
    live->invalidate("notes");
  }
  // The counter covers refreshes and not the first run: it reads 1 when the command has run twice.
  // "seven" mentions "notes" nowhere and is run again all the same.
  ASSERT_TRUE(test::eventually([&] { return live->runs() == 1; }));
  EXPECT_EQ(origins(), (std::vector<std::string>{"page", "page"}));
}

TEST_F(LiveRoutes, SubscribeAnswersTwoHeadersAndTheIdWithTheValue) {
  const Reply r = call(routes::serve_live, "seven", {0x90});
  EXPECT_EQ(r.status, 200);
  // The whole list is compared, so an extra header or another order would fail.
  EXPECT_EQ(r.headers,
            (Headers{{"content-type", "application/msgpack"}, {"x-tavro-status", "ok"}}));
  const auto body = nlohmann::json::from_msgpack(r.body);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body.at("value"), 7);
  const std::string id = body.at("id");
  // The parsed checks above don't see how the body is laid out. The id is made up by the registry,
  // so it is read from the reply first and then used to rebuild the exact bytes.
  EXPECT_EQ(r.body, live::subscribed_body(id, Bytes{0x07}));

  // Stopping it once removes it; the second time there is nothing to remove.
  expect_ok(call(routes::serve_live_stop, "", msgpack_str(id)), kTrue);
  expect_ok(call(routes::serve_live_stop, "", msgpack_str(id)), kFalse);
}

TEST_F(LiveRoutes, SubscribeFailureIsACommandErrorAfterAWarning) {
  // "write" is registered as not live, so it can be called but not subscribed to. The log line has
  // to carry the same text that the page gets.
  const Reply r = call(routes::serve_live, "write", {0x90});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.header("x-tavro-status"), "error");
  EXPECT_TRUE(r.header("x-tavro-error-kind"));
  EXPECT_FALSE(r.body.empty());
  EXPECT_TRUE(logged("tavro::live", "subscribing to write failed: " + text_of(r)));
}

TEST_F(LiveRoutes, StopRefusals) {
  struct Row {
    const char* what;
    Bytes body;
  };
  // A body that can't be read as an id is treated like an id that nobody holds: a successful reply
  // with false. A page can therefore stop a query without caring whether it is still there.
  for (const auto& row : std::vector<Row>{
           {"unknown id", msgpack_str("nope")}, {"a number", {0x05}}, {"no body", {}}}) {
    SCOPED_TRACE(row.what);
    expect_ok(call(routes::serve_live_stop, "", row.body), kFalse);
  }
}

// ---- menu ------------------------------------------------------------------------------------

TEST_F(Routes, MenuOps) {
  container.bind(
      std::make_shared<menu::AppMenu>(std::map<std::string, menu::MenuItemState, std::less<>>{
          {"save", menu::MenuItemState{true, std::nullopt, "Save"}}}));
  // The rows compare just this beginning, because what follows it comes from the decoder.
  const std::string decode = "failed to decode command arguments: ";
  struct Row {
    const char* what;
    const char* op;
    Bytes body;
    std::optional<Bytes> ok;         // the success body, or
    std::optional<std::string> err;  // the error text's start
    std::optional<std::string> kind;
  };
  // The rows run in order against one menu. The state of "save" has to be read before the row that
  // disables it, and the check after the loop relies on that same row. Op names are matched by
  // exact case, so "SET" is unknown.
  const std::vector<Row> rows = {
      {"state of an item",
       "state",
       msgpack_str("save"),
       ordered({{"enabled", true}, {"checked", nullptr}, {"label", "Save"}}),
       {},
       {}},
      {"state of no item", "state", msgpack_str("nope"), kNil, {}, {}},
      {"state of a number", "state", {0x05}, {}, decode, "command"},
      {"set an item", "set", json({{"id", "save"}, {"enabled", false}}), kTrue, {}, {}},
      {"set no item", "set", json({{"id", "nope"}, {"label", "X"}}), kFalse, {}, {}},
      {"set from an array", "set", json({"save"}), {}, decode, "command"},
      {"set without a body", "set", {}, {}, decode, "command"},
      {"empty op", "", {}, {}, "unknown menu op: ", std::nullopt},
      {"capitals", "SET", {}, {}, "unknown menu op: SET", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Reply r = call(routes::serve_menu, row.op, row.body);
    if (row.ok) {
      expect_ok(r, *row.ok);
      continue;
    }
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(text_of(r).starts_with(*row.err)) << text_of(r);
    // An unknown op has no kind, and its text is fully known, so it is compared as a whole.
    if (!row.kind) EXPECT_EQ(text_of(r), *row.err);
    EXPECT_EQ(r.header("x-tavro-error-kind"), row.kind);
  }
  // The set above changed the item.
  expect_ok(call(routes::serve_menu, "state", msgpack_str("save")),
            ordered({{"enabled", false}, {"checked", nullptr}, {"label", "Save"}}));
}

// ---- PDF -------------------------------------------------------------------------------------

class Pdf : public Routes {
 protected:
  std::shared_ptr<HeadlessWindows> windows = std::make_shared<HeadlessWindows>();
  // Hands the route a sleep that lasts until release(), so the time limit can be reached without
  // waiting for it, and isn't reached by accident on a slow machine.
  test::ManualTime time;
  // Bound under the interface; without the explicit type the fake's own type would be deduced.
  void SetUp() override { container.bind<platform::Windows>(windows); }

  RouteFn pdf() {
    return [sleep = time.sleep()](RouteCall c) { return routes::serve_pdf_with(c, sleep); };
  }
  // The one posted PDF command, once the route has posted it.
  HeadlessWindows::Posted posted() {
    // take() empties the fake's list, so what each poll finds has to be collected here or it would
    // be lost. The count is checked afterwards to catch a command posted twice.
    std::vector<HeadlessWindows::Posted> got;
    EXPECT_TRUE(test::eventually([&] {
      auto more = windows->take();
      for (auto& p : more) got.push_back(std::move(p));
      return !got.empty();
    }));
    EXPECT_EQ(got.size(), 1u);
    return std::move(got.front());
  }
  static WindowCommand::Pdf& pdf_of(HeadlessWindows::Posted& p) {
    return std::get<WindowCommand::Pdf>(std::get<WindowCommand>(p.what).value);
  }
};

TEST_F(Pdf, AnswersOfTheWindow) {
  const Bytes pdf_bytes{'%', 'P', 'D', 'F', '-', '1'};
  struct Row {
    const char* what;
    std::function<void(WindowCommand::Pdf&)> answer;
    std::optional<std::string> error;  // none: the bytes come back
  };
  // The last row moves the sender into a local that dies at once. That closes the channel without
  // an answer, which the route reports as a window that has gone.
  const std::vector<Row> rows = {
      {"bytes", [&](WindowCommand::Pdf& p) { (void)p.reply.try_send(pdf_bytes); }, {}},
      {"an error text",
       [](WindowCommand::Pdf& p) {
         (void)p.reply.try_send(std::string("the webview wrote no PDF"));
       },
       "the webview wrote no PDF"},
      {"dropped unanswered", [](WindowCommand::Pdf& p) { auto gone = std::move(p.reply); },
       "the window is gone, or makes no PDF here"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto running = start(pdf(), "pdf");
    // The command has to be fetched before it can be answered: it carries the sender that the
    // waiting route listens to.
    auto p = posted();
    row.answer(pdf_of(p));
    p = HeadlessWindows::Posted{};  // drops the sender, as the main thread does when done
    const Reply r = finish(running);
    if (row.error) {
      expect_error(r, 500, std::nullopt, *row.error);
    } else {
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.headers, (Headers{{"content-type", "application/pdf"},
                                    {"cache-control", "no-store"},
                                    {"x-tavro-status", "ok"}}));
      EXPECT_EQ(r.body, pdf_bytes);
    }
  }
}

TEST_F(Pdf, EmptyBodyAsksTheCallingWindowForTheDefaultPage) {
  // No body at all and an explicit nil both mean that the page asked for nothing special.
  for (const Bytes& body : {Bytes{}, kNil}) {
    auto running = start(pdf(), "pdf", body);
    auto p = posted();
    EXPECT_EQ(std::get<std::uint64_t>(p.target), 7u);
    auto& cmd = pdf_of(p);
    EXPECT_FALSE(cmd.page.paper);
    EXPECT_FALSE(cmd.page.landscape);
    EXPECT_FALSE(cmd.page.margins);
    const auto setup = window::page_setup(cmd.page);
    ASSERT_TRUE(setup);
    // The default sheet is 210 by 297 mm with margins of 10 mm. Multiplying by 72 / 25.4 turns
    // millimetres into points: about 595.28 by 841.89, with margins of about 28.35.
    EXPECT_NEAR(setup->width, 210 * 72 / 25.4, 1e-9);
    EXPECT_NEAR(setup->height, 297 * 72 / 25.4, 1e-9);
    EXPECT_NEAR(setup->top, 10 * 72 / 25.4, 1e-9);
    EXPECT_NEAR(setup->left, 10 * 72 / 25.4, 1e-9);
    // Dropping the command drops its sender and so ends the route. Otherwise finish() would block,
    // because nothing here releases the manual time limit.
    p = HeadlessWindows::Posted{};
    (void)finish(running);
  }
}

TEST_F(Pdf, WithoutAWindowGoesToTheFocusedOne) {
  auto running =
      start(pdf(), "pdf", json({{"paper", "letter"}, {"landscape", true}}), nullptr, false);
  auto p = posted();
  // An empty target stands for "whichever window has the focus", where a call from a window
  // carries its id.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(p.target));
  EXPECT_EQ(pdf_of(p).page.paper, "letter");
  EXPECT_TRUE(pdf_of(p).page.landscape);
  p = HeadlessWindows::Posted{};
  (void)finish(running);
}

TEST_F(Pdf, RefusedBeforeAnythingIsSent) {
  const Reply bad = call(pdf(), "pdf", json({{"paper", 5}}));
  EXPECT_EQ(bad.status, 500);
  EXPECT_FALSE(bad.header("x-tavro-error-kind"));
  EXPECT_TRUE(text_of(bad).starts_with("not a page: ")) << text_of(bad);
  // A page that can't be decoded is turned down before a command is posted, so no window starts
  // printing for a reply that has already been given.
  EXPECT_TRUE(windows->take().empty());

  windows->close();
  expect_error(call(pdf(), "pdf"), 500, std::nullopt, "the app is ending");
}

TEST_F(Pdf, TooSlowAtTheLimitAndALateAnswerGoesNowhere) {
  auto running = start(pdf(), "pdf");
  auto p = posted();
  // Releasing makes sense once the route is asleep, so the test waits for the sleeper first.
  ASSERT_TRUE(test::eventually([&] { return time.waiting() == 1; }));
  EXPECT_EQ(time.requested(), std::vector<test::Duration>{std::chrono::seconds(120)});
  time.release();
  expect_error(finish(running), 500, std::nullopt, "the PDF took too long");
  auto& reply = pdf_of(p).reply;
  // The test still holds the sender, and the route drops its receiver when it gives up. That may
  // come slightly after the reply, so it is polled. From then on a late answer is refused with
  // `closed` instead of being queued for nobody.
  EXPECT_TRUE(test::eventually([&] { return reply.closed(); }));
  EXPECT_EQ(reply.try_send(Bytes{'%', 'P', 'D', 'F'}), rt::TrySend::closed);
}

// ---- window facade ---------------------------------------------------------------------------

bool same(const WindowCommand& a, const WindowCommand& b) {
  // std::get below would throw on different kinds, so the index is compared first. Titles and
  // sizes are then compared by value; any other kind counts as equal by its kind alone.
  if (a.value.index() != b.value.index()) return false;
  if (auto* t = std::get_if<WindowCommand::SetTitle>(&a.value)) {
    return *t == std::get<WindowCommand::SetTitle>(b.value);
  }
  if (auto* s = std::get_if<WindowCommand::SetSize>(&a.value)) {
    return *s == std::get<WindowCommand::SetSize>(b.value);
  }
  return true;
}

TEST_F(Routes, WindowFacadeOps) {
  auto windows = std::make_shared<HeadlessWindows>();
  container.bind<platform::Windows>(windows);
  using W = WindowCommand;
  struct Row {
    const char* op;
    Bytes body;
    std::optional<W> command;  // posted for the calling window
  };
  // Arguments that don't fit are replaced, not refused: a number as title gives an empty title. A
  // size is taken or replaced as a pair, so ("a", 768) becomes 800 by 600 and not 800 by 768.
  const std::vector<Row> rows = {
      {"minimize", kNil, W{W::Minimize{}}},
      {"toggle_maximize", kNil, W{W::ToggleMaximize{}}},
      {"close", kNil, W{W::Close{}}},
      {"center", kNil, W{W::Center{}}},
      {"print", kNil, W{W::Print{}}},
      {"set_title", msgpack_str("Report"), W{W::SetTitle{"Report"}}},
      {"set_title", {0x05}, W{W::SetTitle{""}}},
      {"set_size", json({1024, 768}), W{W::SetSize{1024, 768}}},
      {"set_size", kNil, W{W::SetSize{800, 600}}},
      {"set_size", json({"a", 768}), W{W::SetSize{800, 600}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.op);
    expect_ok(call(routes::serve_window, row.op, row.body), kTrue);
    auto posted = windows->take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(std::get<std::uint64_t>(posted[0].target), 7u);
    EXPECT_TRUE(same(std::get<W>(posted[0].what), *row.command));
  }

  // The route is cleaned before it is posted: blanks and the leading # go, and the calling
  // window's id goes along with it.
  expect_ok(call(routes::serve_window, "quick-look-show", msgpack_str(" #/report ")), kTrue);
  expect_ok(call(routes::serve_window, "quit"), kTrue);
  auto posted = windows->take();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(std::get<platform::QuickLook>(posted[0].what), (platform::QuickLook{"/report", 7}));
  // Quitting is posted as a message without content and is told apart from window commands by that
  // alone.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(posted[1].what));

  expect_error(call(routes::serve_window, "Close"), 500, std::nullopt, "unknown window op: Close");
  expect_error(call(routes::serve_window, "quick-look-show", msgpack_str("//evil")), 500,
               std::nullopt, "not one of the app's routes: //evil");
  windows->close();
  // Once the fake takes no more messages, the reply is a plain false and not an error. True
  // therefore means that the command was posted, not that the window has carried it out.
  expect_ok(call(routes::serve_window, "minimize"), kFalse);
}

TEST(QuickLookRoute, Rules) {
  struct Row {
    std::string text;
    std::optional<std::string> route;
  };
  // Blanks around the text and one leading # are removed; the rest has to start with a single
  // slash. Two slashes would name another host in a URL, and backslashes and line breaks are
  // refused too. The limit is 2000 characters with the slash: 1 + 1999 passes, 1 + 2000 doesn't.
  const std::vector<Row> rows = {
      {"/a", "/a"},
      {"  #/a\t", "/a"},
      {"#", {}},
      {"##/a", {}},
      {"", {}},
      {"a", {}},
      {"//a", {}},
      {"/a\\b", {}},
      {"/a\nb", {}},
      {"/" + std::string(1999, 'x'), "/" + std::string(1999, 'x')},
      {"/" + std::string(2000, 'x'), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(routes::quick_look_route(row.text), row.route);
  }
}

// ---- microphone ------------------------------------------------------------------------------

TEST_F(Routes, MicrophoneOps) {
  tavro_test::TempDir tmp;
  auto input = std::make_shared<FakeInput>();
  auto grants = std::make_shared<files::Registry>();
  // 60 is the service's own limit in seconds. The registry of grants is the same one that is bound
  // below, so a recording granted by the microphone can be looked up by the test.
  auto mic = std::make_shared<microphone::Microphone>(input, 60, grants);
  mic->default_recordings_dir(tmp / "recordings");
  container.bind(mic);
  container.bind(grants);
  const std::string decode = "failed to decode command arguments: ";
  // Who holds the microphone before the op runs: nobody, the calling window "main", or "settings",
  // which "main" isn't allowed to stop.
  enum class Before { idle, recording, other_window };
  struct Row {
    const char* what;
    const char* op;
    Bytes body;
    Before before;
    std::function<void(FakeInput&)> arrange;
    std::optional<Bytes> ok;
    std::optional<std::string> err;  // the text's start
    std::optional<std::string> kind;
    // Whether somebody is recording afterwards. A refused op has to leave a running recording
    // alone, and a start that fails must not leave the microphone occupied.
    bool recording_after;
  };
  const auto none = [](FakeInput&) {};
  const std::vector<Row> rows = {
      {"start, empty body", "start", {}, Before::idle, none, kTrue, {}, {}, true},
      {"start, nil", "start", kNil, Before::idle, none, kTrue, {}, {}, true},
      {"start, a limit",
       "start",
       json({{"max_seconds", 5}}),
       Before::idle,
       none,
       kTrue,
       {},
       {},
       true},
      {"start, not a Start",
       "start",
       msgpack_str("x"),
       Before::idle,
       none,
       {},
       decode,
       "command",
       false},
      {"start while recording",
       "start",
       {},
       Before::recording,
       none,
       {},
       "the microphone is already recording",
       "command",
       true},
      {"start refused by the input",
       "start",
       {},
       Before::idle,
       [](FakeInput& m) { m.refuse = "no input device"; },
       {},
       "no input device",
       "command",
       false},
      {"start's work stops",
       "start",
       {},
       Before::idle,
       [](FakeInput& m) { m.throws = true; },
       {},
       "the microphone's work stopped: boom",
       "command",
       false},
      {"cancel", "cancel", {}, Before::recording, none, kTrue, {}, {}, false},
      {"cancel, nothing recorded",
       "cancel",
       {},
       Before::idle,
       none,
       {},
       "the microphone isn't recording",
       "command",
       false},
      {"cancel, another window's",
       "cancel",
       {},
       Before::other_window,
       none,
       {},
       "another window is recording; only it can stop",
       "command",
       true},
      {"stop, nothing recorded",
       "stop",
       {},
       Before::idle,
       none,
       {},
       "the microphone isn't recording",
       "command",
       false},
      {"stop, another window's",
       "stop",
       {},
       Before::other_window,
       none,
       {},
       "another window is recording; only it can stop",
       "command",
       true},
      {"capitals",
       "STOP",
       {},
       Before::recording,
       none,
       {},
       "unknown microphone op: STOP",
       std::nullopt,
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // All rows share one input and one microphone, so both are put back to idle first. A recording
    // can be taken just by its own window, so both possible owners are tried, and the error for
    // the one without a recording is ignored.
    input->refuse.reset();
    input->throws = false;
    (void)mic->take("main");
    (void)mic->take("settings");
    if (row.before != Before::idle) {
      ASSERT_TRUE(mic->start(row.before == Before::recording ? "main" : "settings", "page-1",
                             std::nullopt, bus));
    }
    // Runs after the recording the row begins with has been started; a refusing input would
    // otherwise fail that start and not the op under test.
    row.arrange(*input);
    const Reply r = call(routes::serve_mic, row.op, row.body);
    if (row.ok) {
      expect_ok(r, *row.ok);
    } else {
      EXPECT_EQ(r.status, 500);
      EXPECT_TRUE(text_of(r).starts_with(*row.err)) << text_of(r);
      EXPECT_EQ(r.header("x-tavro-error-kind"), row.kind);
    }
    // The probe below must not meet a refusing or throwing input, because its failure would be
    // read as a recording in progress.
    input->refuse.reset();
    input->throws = false;
    // There is no need for a query on the service: a start by a third window succeeds exactly when
    // the microphone is free. The probe is taken again right after, so it doesn't block the next
    // row.
    const bool recording = !mic->start("probe", "p", std::nullopt, bus).has_value();
    EXPECT_EQ(recording, row.recording_after);
    (void)mic->take("probe");
  }

  // "stop" answers the written recording, granted for reading.
  (void)mic->take("main");
  ASSERT_TRUE(mic->start("main", "page-1", std::nullopt, bus));
  const Reply stopped = call(routes::serve_mic, "stop");
  ASSERT_EQ(stopped.status, 200) << text_of(stopped);
  auto file = codec::msgpack::read<files::ChosenFile>(stopped.body);
  ASSERT_TRUE(file);
  // The reply has to match the grant stored under its id, so the page can use that id like one
  // from a file dialog.
  EXPECT_EQ(grants->granted(file->id), *file);
  EXPECT_EQ(file->kind, files::ChosenKind::open);
  // 16,000 samples of 2 bytes are 32,000 bytes, and the WAV header adds 44.
  EXPECT_EQ(std::filesystem::file_size(file->path), 32'044u);
}

TEST_F(Routes, MicrophoneStartPassesTheLimit) {
  auto mic = std::make_shared<microphone::Microphone>(std::make_shared<FakeInput>(), 60);
  container.bind(mic);
  struct Case {
    Bytes body;
    std::int64_t seconds;
  };
  // No body and nil keep the service's limit of 60. A limit of 0 is raised to 1 second, so the
  // recording isn't over as it begins.
  for (const auto& c : std::vector<Case>{{{}, 60},
                                         {kNil, 60},
                                         {json({{"max_seconds", 5}}), 5},
                                         {json({{"max_seconds", 0}}), 1}}) {
    expect_ok(call(routes::serve_mic, "start", c.body), kTrue);
    // Taking the recording shows the limit that was used and also frees the microphone for the
    // next case.
    auto taken = mic->take("main");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->limit.count(), c.seconds);
  }
}

TEST_F(Routes, TranscribeChecksTheFileBeforeItReadsIt) {
  tavro_test::TempDir tmp;
  // Makes a file of an exact size by stretching an empty one, so megabytes needn't be written by
  // the test.
  const auto sized = [&](const char* name, std::uintmax_t size) {
    std::ofstream(tmp / name) << "";
    std::filesystem::resize_file(tmp / name, size);
    return tmp / name;
  };
  std::ofstream(tmp / "a.wav") << "abc";
  std::ofstream(tmp / "gone.wav") << "abc";
  std::ofstream(tmp / "bad.wav") << "fail";
  auto grants = std::make_shared<files::Registry>();
  const auto opened = grants->grant(tmp / "a.wav", files::ChosenKind::open);
  const auto document = grants->grant(tmp / "a.wav", files::ChosenKind::document);
  // Nothing is ever written to this path. The expected refusal is about the kind of grant, which
  // shows that the kind is checked before the file is looked for.
  const auto saved = grants->grant(tmp / "b.wav", files::ChosenKind::save);
  const auto folder = grants->grant(tmp.path(), files::ChosenKind::folder);
  const auto gone = grants->grant(tmp / "gone.wav", files::ChosenKind::open);
  // Deleted after the grant was made: the id is still known, and the route has to notice that the
  // file itself is missing.
  std::filesystem::remove(tmp / "gone.wav");
  // The limit is 25 MiB: 25 × 1,048,576 = 26,214,400 bytes, which is still sent. One byte more is
  // refused.
  const auto limit = grants->grant(sized("limit.wav", 26'214'400), files::ChosenKind::open);
  const auto over = grants->grant(sized("over.wav", 26'214'401), files::ChosenKind::open);
  const auto large = grants->grant(sized("large.wav", 30'000'000), files::ChosenKind::open);
  const auto bad = grants->grant(tmp / "bad.wav", files::ChosenKind::open);
  container.bind(grants);
  auto transcriber = std::make_shared<FakeTranscriber>();
  container.bind<microphone::Transcriber>(transcriber);
  struct Case {
    const char* what;
    Bytes body;
    std::string answer;  // the transcript, or the error's text
    bool ok;
  };
  // Sizes in the messages are whole MiB rounded down. 26,214,401 bytes read as 25 MB although they
  // are over the limit, and 30,000,000 / 1,048,576 is about 28.6, so that file reads as 28 MB.
  const std::vector<Case> cases = {
      {"a file opened", json({{"file", opened.id}}), "heard 3 bytes of a.wav", true},
      {"a document", json({{"file", document.id}, {"language", "de"}}), "heard 3 bytes of a.wav",
       true},
      {"exactly 25 MiB", json({{"file", limit.id}}), "heard 26214400 bytes of limit.wav", true},
      {"a file to save", json({{"file", saved.id}}),
       "b.wav wasn't chosen to be read: only a file opened, dropped or recorded is transcribed",
       false},
      {"a folder", json({{"file", folder.id}}),
       folder.name
           + " wasn't chosen to be read: only a file opened, dropped or recorded is transcribed",
       false},
      {"a file deleted since", json({{"file", gone.id}}), "gone.wav isn't there any more", false},
      {"one byte too large", json({{"file", over.id}}),
       "over.wav is too large to transcribe: 25 MB, and at most 25 MB is sent", false},
      {"far too large", json({{"file", large.id}}),
       "large.wav is too large to transcribe: 28 MB, and at most 25 MB is sent", false},
      {"the service's refusal", json({{"file", bad.id}}), "api error 400: bad audio", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = call(routes::serve_mic, "transcribe", c.body);
    if (c.ok) {
      expect_ok(r, msgpack_str(c.answer));
    } else {
      expect_error(r, 500, "command", c.answer);
    }
  }
  // An empty language is none.
  (void)call(routes::serve_mic, "transcribe", json({{"file", opened.id}, {"language", ""}}));
  EXPECT_EQ(transcriber->language, std::nullopt);
  (void)call(routes::serve_mic, "transcribe", json({{"file", opened.id}, {"language", "fr"}}));
  EXPECT_EQ(transcriber->language, "fr");

  const Reply unknown = call(routes::serve_mic, "transcribe", json({{"file", "zzz"}}));
  EXPECT_EQ(unknown.header("x-tavro-error-kind"), "command");
  // An id that was never granted is reported with the registry's own text, so it is searched for
  // within the reply.
  EXPECT_NE(text_of(unknown).find(files::kNotChosen), std::string::npos) << text_of(unknown);
}

TEST_F(Routes, TranscribeNeedsNoMicrophoneButATranscriber) {
  tavro_test::TempDir tmp;
  std::ofstream(tmp / "a.wav") << "abc";
  auto grants = std::make_shared<files::Registry>();
  const auto opened = grants->grant(tmp / "a.wav", files::ChosenKind::open);
  container.bind(grants);
  // No microphone is bound here either, yet the error is about the transcriber: this op works on a
  // chosen file and asks for no recording device.
  expect_error(call(routes::serve_mic, "transcribe", json({{"file", opened.id}})), 500, "command",
               std::string(microphone::kNoTranscriber));
}

// ---- assistant completion --------------------------------------------------------------------

TEST_F(Routes, CompletionRefusalsAndEmptyAnswers) {
  // The grant's starter prompt "audit", offered where notes may be read; its completion names a
  // command the grant does not offer (the start-up check would refuse it; the route does too).
  auto grant = mcp::Mcp::create()
                   .allow_abilities({"notes.*"})
                   .prompt(mcp::Prompt{
                       "audit",
                       "Audit",
                       std::nullopt,
                       "Audit {url} in {project}",
                       {{"url", "", std::nullopt, true},
                        {"project", "", mcp::Completion{"list", "name", {"items"}, false}, true}},
                       {"notes.read"},
                       {}});
  auto assistants =
      std::make_shared<assistant::Assistants>(assistant::Assistant::create().expose(grant));
  container.bind(assistants);
  // Sealed by hand because wire() below needs the runner's context before the first call could
  // have created it.
  seal();
  // A window whose scope allows just "other". The prompt asks for "notes.read", so for this window
  // it has to look as if it didn't exist.
  auto narrow = std::make_shared<const WindowRef>(WindowRef{
      8, "narrow", security::WindowScope{std::vector<std::string>{"other"}, {}}, false, 2});
  struct Row {
    const char* what;
    Bytes body;
    std::optional<std::string> denied;
    const std::shared_ptr<const WindowRef>* from = nullptr;
  };
  // The checks follow each other: is the prompt offered to this window, does it have the argument,
  // has the argument a completion, is the completing command offered. Each refusal names the first
  // check that failed. An argument without a completion isn't a refusal but an empty list of
  // suggestions.
  const std::vector<Row> rows = {
      {"prompt not offered", json({{"prompt", "nope"}, {"argument", "url"}}),
       "`nope` isn't suggested here"},
      {"prompt the window lacks the ability for",
       json({{"prompt", "audit"}, {"argument", "project"}}), "`audit` isn't suggested here",
       &narrow},
      {"no such argument", json({{"prompt", "audit"}, {"argument", "depth"}}),
       "`audit` has no argument `depth`"},
      {"argument without completion", json({{"prompt", "audit"}, {"argument", "url"}}), {}},
      {"completion from a command the grant does not offer",
       json({{"prompt", "audit"}, {"argument", "project"}}),
       "`list` isn't a command this grant offers"},
  };
  // While the assistant is not running it offers no prompt.
  expect_error(call(routes::serve_assistant_complete, "complete",
                    json({{"prompt", "audit"}, {"argument", "url"}})),
               500, "denied", "`audit` isn't suggested here");
  // Wiring is what makes the assistant run. The one tool offered is "list_notes", whose ability
  // falls under the grant's "notes.*"; the prompt's completion asks for "list", which therefore
  // isn't found.
  assistants->wire({runner->ctx.downgrade(),
                    std::make_shared<command::CommandRegistry>(),
                    {agent::Tool{"list_notes", "notes.read", true}}});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Reply r = call(routes::serve_assistant_complete, "complete", row.body, row.from);
    if (row.denied) {
      expect_error(r, 500, "denied", *row.denied);
    } else {
      expect_ok(r, kEmptyList);
    }
  }
  const Reply empty = call(routes::serve_assistant_complete, "complete", {});
  EXPECT_EQ(empty.header("x-tavro-error-kind"), "command");
  EXPECT_TRUE(text_of(empty).starts_with("failed to decode command arguments: "));
}

// ---- updater ---------------------------------------------------------------------------------

TEST_F(Routes, UpdateCheckStates) {
  auto up = std::make_shared<FakeUpdater>();
  container.bind<updater::running::RunningUpdater>(up);
  using R = updater::running::Release;
  struct Row {
    const char* what;
    std::function<void(FakeUpdater&)> arrange;
    Bytes body;
  };
  // In the first row the check would find nothing new, and the reply still says available: a
  // staged version answers by itself and is marked ready. `restart` follows asks_before_restart()
  // as "ask" or "now" and appears just where there is a version to restart into.
  const std::vector<Row> rows = {
      {"staged, asks",
       [](FakeUpdater& u) {
         u.staged = "1.2.0";
         u.ask = true;
       },
       ordered({{"available", true}, {"version", "1.2.0"}, {"ready", true}, {"restart", "ask"}})},
      {"up to date", [](FakeUpdater& u) { u.checked = std::nullopt; },
       ordered({{"available", false}, {"ready", false}})},
      {"newer with notes",
       [](FakeUpdater& u) {
         u.checked = R{"2.0.0", "fixes"};
       },
       ordered({{"available", true},
                {"version", "2.0.0"},
                {"notes", "fixes"},
                {"ready", false},
                {"restart", "now"}})},
      {"newer without notes",
       [](FakeUpdater& u) {
         u.checked = R{"2.0.0", std::nullopt};
       },
       ordered({{"available", true}, {"version", "2.0.0"}, {"ready", false}, {"restart", "now"}})},
      {"check fails", [](FakeUpdater& u) { u.checked = std::unexpected("no network"); },
       ordered({{"available", false}, {"error", "no network"}, {"ready", false}})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The staged version would hide the result of the check in the later rows, so it is cleared.
    // `checked` needs no reset, as every row after the first sets it.
    up->staged.reset();
    up->ask = false;
    row.arrange(*up);
    expect_ok(call(routes::serve_update_check, ""), row.body);
  }
}

TEST_F(Routes, UpdateInstallAndRestart) {
  auto up = std::make_shared<FakeUpdater>();
  container.bind<updater::running::RunningUpdater>(up);
  expect_ok(call(routes::serve_update_install, ""), kTrue);
  // The reply doesn't wait for the installation, so the counter is polled. True means the install
  // was started, not that it finished.
  EXPECT_TRUE(test::eventually([&] { return up->installs.load() == 1; }));
  expect_ok(call(routes::serve_update_restart, ""), kTrue);
  // The updater's own text is passed on as the error, without a kind.
  up->relaunched = std::unexpected("no update has been installed yet");
  expect_error(call(routes::serve_update_restart, ""), 500, std::nullopt,
               "no update has been installed yet");
}

// ---- diagnostics -----------------------------------------------------------------------------

TEST_F(Routes, DiagnosticsOps) {
  tavro_test::TempDir tmp;
  auto windows = std::make_shared<HeadlessWindows>();
  auto dialogs = std::make_shared<test::FakeDialogs>();
  container.bind(std::make_shared<diagnostics::Setup>(diagnostics::Setup{{}, "Mox", "1.0", "mox"}));
  container.bind<platform::Windows>(windows);
  container.bind<platform::Dialogs>(dialogs);
  container.bind<platform::Opener>(std::make_shared<test::FakeOpener>());
  test::ManualTime time;
  RouteFn diag = [sleep = time.sleep()](RouteCall c) {
    return routes::serve_diagnostics_with(c, sleep);
  };

  // With diagnostics set up an unknown op has the kind "unknown", where an app without them
  // answers "off". Op names are matched by exact case.
  expect_error(call(diag, "zip"), 404, "unknown", "unknown diagnostics op: zip");
  expect_error(call(diag, "Text"), 404, "unknown", "unknown diagnostics op: Text");

  // The main thread answers with its windows.
  const platform::Seen seen{{{"main", "/", true, true}}, {2.0}, false};
  auto running = start(diag, "text");
  std::vector<HeadlessWindows::Posted> posted;
  // The route asks the main thread for its windows and waits. The test plays the main thread: it
  // fetches the request and sends the snapshot through the sender inside it.
  ASSERT_TRUE(test::eventually([&] { return !(posted = windows->take()).empty(); }));
  (void)std::get<rt::Sender<platform::Seen>>(posted[0].what).try_send(seen);
  const Reply text = finish(running);
  ASSERT_EQ(text.status, 200);
  auto report = codec::msgpack::read<std::string>(text.body);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->starts_with("Tavro diagnostics — Mox 1.0\n")) << *report;
  EXPECT_NE(report->find("\n## Windows\nmain (shown, focused, /)\n"), std::string::npos);

  // It does not answer within its 2 s: the report goes on without a snapshot; the user cancels.
  running = start(diag, "save");
  // requested() keeps earlier sleeps: the "text" call above made the first entry, so the second
  // one belongs to this call. The posted request stays in the fake's queue with its sender alive,
  // which leaves the time limit as the one way out of the wait.
  ASSERT_TRUE(test::eventually([&] { return time.requested().size() == 2; }));
  EXPECT_EQ(time.requested().back(), std::chrono::seconds(2));
  time.release();
  // No save_choice has been set, so the dialog reports no path, as when the user cancels. The
  // reply is then a successful nil and nothing is written.
  expect_ok(finish(running), kNil);

  // A closed fake takes no request, so this call needs no release of the manual time. The report
  // is still written and says that the windows aren't known.
  windows->close();
  dialogs->save_choice = tmp / "d.txt";
  expect_ok(call(diag, "save"), msgpack_str((tmp / "d.txt").string()));
  std::ifstream in(tmp / "d.txt");
  const std::string saved((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(saved.find("\n## Windows\nnot known (no event loop)\n"), std::string::npos);
  // The folders in this path don't exist, so opening the file fails after the user has chosen.
  // That gives an error of kind "io", unlike a cancelled dialog.
  dialogs->save_choice = tmp / "no" / "such" / "d.txt";
  const Reply failed = call(diag, "save");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.header("x-tavro-error-kind"), "io");
  EXPECT_TRUE(
      text_of(failed).starts_with("couldn't write " + dialogs->save_choice->string() + ": "));
}

// ---- page errors -----------------------------------------------------------------------------

TEST_F(Routes, PageErrorsBudgetAndCuts) {
  auto errors = std::make_shared<diagnostics::PageErrors>();
  container.bind(errors);
  // `message` is the field a report can't do without. This refusal carries 400, which sets it
  // apart from the 429 of a window that reports too much.
  expect_error(call(routes::serve_page_error, "", json({{"at", "x"}})), 400, "decode",
               "not a page error");

  const std::string warning =
      "more than 20 errors in `side` in a minute: the rest of it aren't kept";
  auto side = std::make_shared<const WindowRef>(WindowRef{9, "side", {}, false, 2});
  // The log outlives a single test, so the warning is counted as a difference.
  const auto before = count_logged("page", warning);
  for (int i = 0; i < 20; ++i) {
    expect_ok(call(routes::serve_page_error, "", json({{"message", "m"}}), &side), kTrue);
  }
  // The 21st and 22nd reports are both refused, but the warning is written for the 21st alone. A
  // page that fails in a loop therefore doesn't flood the log, and the store still holds 20.
  for (int i = 0; i < 2; ++i) {
    expect_error(call(routes::serve_page_error, "", json({{"message", "m"}}), &side), 429,
                 "forbidden", "too many page errors this minute");
  }
  EXPECT_EQ(count_logged("page", warning), before + 1);
  EXPECT_EQ(errors->all().size(), 20u);

  // Another window (here: none, counted as "main") has a budget of its own.
  const std::string long_message(2001, 'a');
  expect_ok(
      call(routes::serve_page_error, "",
           json({{"message", long_message}, {"at", std::string(300, 'b')}, {"kind", "rejection"}}),
           &no_window),
      kTrue);
  // The store lists the newest last, so this is the report just sent.
  const auto kept = errors->all().back();
  EXPECT_EQ(kept.window, "main");
  // 2001 characters are cut to 2000 and an ellipsis is added, so the cut can be seen. The 300
  // characters of `at` are within its own limit and stay whole.
  EXPECT_EQ(kept.error.message, std::string(2000, 'a') + "…");
  EXPECT_EQ(kept.error.at, std::string(300, 'b'));
  EXPECT_TRUE(logged("page", "an unhandled rejection in `main`: aaa"));
  // The kind chooses the wording of the log line: "rejection" above gave an unhandled rejection,
  // "error" gives an uncaught error.
  expect_ok(call(routes::serve_page_error, "", json({{"message", "boom"}, {"kind", "error"}}),
                 &no_window),
            kTrue);
  EXPECT_TRUE(logged("page", "an uncaught error in `main`: boom"));
}

TEST(PageErrorBudget, PeriodsStartWithTheFirstReportAfterAMinute) {
  // Times are passed in, so the test needs no real clock. All that counts is their distance from
  // t0.
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  diagnostics::PageErrors fresh;
  EXPECT_EQ(fresh.count("w", t0).count, 1u);
  // Reports 2 to 20, all within the budget: twenty in a minute are still allowed.
  for (int i = 2; i <= 20; ++i) EXPECT_FALSE(fresh.count("w", t0 + 1s).over);
  // The 21st report in the same minute is over the budget, and first_over is set for it alone,
  // which is what limits the warning to one.
  const auto twenty_first = fresh.count("w", t0 + 59s);
  EXPECT_TRUE(twenty_first.over);
  EXPECT_TRUE(twenty_first.first_over);
  EXPECT_FALSE(fresh.count("w", t0 + 59s).first_over);
  EXPECT_EQ(fresh.count("other", t0 + 59s).count, 1u);
  // At 60 s a new period starts with this report as its first. It runs from t0 + 60 s, so a report
  // at t0 + 119 s is 59 s into it and counts as the second.
  const auto next = fresh.count("w", t0 + 60s);
  EXPECT_EQ(next.count, 1u);
  EXPECT_FALSE(next.over);
  EXPECT_EQ(fresh.count("w", t0 + 119s).count, 2u);
}

TEST(PageErrorStore, KeepsTheNewestFifty) {
  diagnostics::PageErrors errors;
  // Numbered messages show which report was dropped: after 51 of them the store holds 2 to 51,
  // oldest first.
  for (int i = 1; i <= 51; ++i) {
    errors.keep({"main", {}, {std::to_string(i), std::nullopt, std::nullopt}});
  }
  const auto all = errors.all();
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all.front().error.message, "2");
  EXPECT_EQ(all.back().error.message, "51");
}

}  // namespace
