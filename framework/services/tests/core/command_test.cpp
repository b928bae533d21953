/*
 * Checks how the registry turns a command name into a list of middleware and how dispatch runs
 * that list. Small test middleware records calls in a shared trace, answers early or renames the
 * call, and the test command hands its argument bytes back, so a test can compare both the order
 * of the steps and the outcome. The registry tests use resolve, finalize and the lookups directly;
 * the dispatch tests go through the `call` helper, which gives them a plain outcome. Wiring errors
 * are compared word for word, so a reworded message has to change here too.
 */
#include "tavro/command.hpp"

#include <gtest/gtest.h>

#include <array>
#include <mutex>

#include "run.hpp"

namespace {

using tavro::Bytes;
using tavro::Ctx;
using tavro::Error;
using tavro::command::CommandRegistry;
using tavro::command::CommandSig;
namespace types = tavro::types;
using tavro::command::dispatch;
using tavro::middleware::Call;
using tavro::middleware::Next;
using tavro::middleware::Origin;
using tavro::middleware::Outcome;

// Every call, in order, as "<middleware or command>:<command name>".
struct Trace {
  // Guards add() only; the tests read `entries` without it, after the call has returned its
  // outcome.
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    const std::scoped_lock lock(mutex);
    entries.push_back(std::move(entry));
  }
};

class Recorder : public tavro::middleware::Middleware {
 public:
  Recorder(std::string label, std::shared_ptr<Trace> trace)
      : label_(std::move(label)), trace_(std::move(trace)) {}
  asio::awaitable<Outcome> handle(Ctx ctx, Call call, Next next) const override {
    // Recorded on the way in, so the trace shows the order in which middleware is entered. It also
    // has to happen before `call` is moved into the next step.
    trace_->add(label_ + ":" + call.name);
    co_return co_await tavro::middleware::run_next(std::move(next), std::move(ctx),
                                                   std::move(call));
  }

 private:
  std::string label_;
  std::shared_ptr<Trace> trace_;
};

// Answers on its own and never continues.
class Gate : public tavro::middleware::Middleware {
 public:
  asio::awaitable<Outcome> handle(Ctx, Call, Next) const override {
    // The `next` argument is left unused, which ends the chain here: neither later middleware nor
    // the handler runs, and this error becomes the outcome.
    co_return std::unexpected(Error::kind("denied", "closed"));
  }
};

// Sends every call to `target` instead.
class Redirect : public tavro::middleware::Middleware {
 public:
  explicit Redirect(std::string target) : target_(std::move(target)) {}
  asio::awaitable<Outcome> handle(Ctx ctx, Call call, Next next) const override {
    // The handler is looked up by the name the call carries when the chain ends, so changing it
    // here changes which command runs.
    call.name = target_;
    co_return co_await tavro::middleware::run_next(std::move(next), std::move(ctx),
                                                   std::move(call));
  }

 private:
  std::string target_;
};

// A command that echoes its arguments, with a chosen name, middleware list, liveness and link.
template <std::size_t N>
class Echo : public tavro::command::Command {
 public:
  // Name, link and middleware names are kept as views, not copies, so their text must outlive the
  // command. The tests pass string literals, which do.
  Echo(std::string_view name, std::array<std::string_view, N> middleware,
       std::shared_ptr<Trace> trace = nullptr, bool live = false,
       std::optional<std::string_view> link = std::nullopt)
      : name_(name), middleware_(middleware), trace_(std::move(trace)), live_(live), link_(link) {}
  std::string_view name() const override { return name_; }
  bool is_live() const override { return live_; }
  std::optional<std::string_view> link() const override { return link_; }
  // A view of the member array, valid only as long as this command lives.
  std::span<const std::string_view> middleware() const override { return middleware_; }
  asio::awaitable<Outcome> call(Ctx, Bytes args) const override {
    // The trace is optional; commands made by echo() have none.
    if (trace_) {
      trace_->add("handler:" + std::string(name_));
    }
    // Giving the arguments back lets a test see that they passed through the whole chain
    // unchanged.
    co_return args;
  }
  CommandSig sig(types::Collection&) const override {
    return {std::string(name_), {}, types::nothing()};
  }

 private:
  std::string_view name_;
  std::array<std::string_view, N> middleware_;
  std::shared_ptr<Trace> trace_;
  bool live_;
  std::optional<std::string_view> link_;
};

// The number of names given sets the array size, so echo("x", "y") makes an Echo<1> and echo("x")
// an Echo<0>. Such commands are not live and have no link or trace; a test that needs one of these
// builds its Echo directly.
template <class... Names>
auto echo(std::string_view name, Names... middleware) {
  return std::make_unique<Echo<sizeof...(Names)>>(
      name, std::array<std::string_view, sizeof...(Names)>{middleware...});
}

// Runs the dispatch coroutine through `run`, as a call from the page in "main". Tests that do not
// look at the arguments leave `args` at its default.
Outcome call(const std::shared_ptr<CommandRegistry>& registry, std::string name,
             Bytes args = {0x90}) {
  return run(
      dispatch(registry, Ctx::seal({}), std::move(name), std::move(args), "main", Origin::page()));
}

TEST(CommandRegistry, AnAliasLandsOnceAtItsFirstPlace) {
  auto trace = std::make_shared<Trace>();
  CommandRegistry registry;
  const auto audit = std::make_shared<Recorder>("audit", trace);
  const auto auth = std::make_shared<Recorder>("auth", trace);
  registry.alias("audit", audit);
  registry.alias("auth", auth);
  registry.group("web", {"auth", "audit"});
  registry.group("api", {"audit"});
  registry.register_command(echo("twice", "audit", "audit"));
  // "web" expands to auth, audit; "api" adds audit again and the last name auth again. Both
  // repeats are dropped, which leaves auth, audit.
  registry.register_command(echo("groups", "web", "api", "auth"));

  const auto twice = registry.resolve("twice");
  ASSERT_TRUE(twice);
  // The first star opens the result, the second the stack it refers to.
  EXPECT_EQ(**twice, (std::vector<tavro::middleware::Handle>{audit}));
  const auto groups = registry.resolve("groups");
  ASSERT_TRUE(groups);
  EXPECT_EQ(**groups, (std::vector<tavro::middleware::Handle>{auth, audit}));
}

TEST(CommandRegistry, WiringFailuresAreTheirExactTexts) {
  struct Case {
    // Each row wires a fresh registry through `setup`, so no group or command carries over into
    // the next row.
    const char* label;
    std::function<void(CommandRegistry&)> setup;
    const char* command;
    const char* message;
  };
  const Case cases[] = {
      {"group cycle through another group",
       [](CommandRegistry& r) {
         // A group may name another one that does not exist yet: names are looked up by resolve
         // and finalize, not at registration. Otherwise this cycle could not be built at all.
         r.group("a", {"b"});
         // Expansion goes from "a" to "b" and meets "a" again, and the message lists that path
         // with the repeated group at its end.
         r.group("b", {"a"});
         r.register_command(echo("crawl_site", "a"));
       },
       "crawl_site", "middleware group cycle: a -> b -> a"},
      {"group containing itself",
       [](CommandRegistry& r) {
         r.group("a", {"a"});
         r.register_command(echo("crawl_site", "a"));
       },
       "crawl_site", "middleware group cycle: a -> a"},
      {"unregistered name",
       [](CommandRegistry& r) { r.register_command(echo("crawl_site", "audit")); }, "crawl_site",
       "command `crawl_site` uses middleware `audit`, which is not registered "
       "(App::middleware_alias or App::middleware_group)"},
      {"unregistered name inside a group",
       [](CommandRegistry& r) {
         // The message names the missing entry and the command that led to it, not the group "web"
         // in between.
         r.group("web", {"missing"});
         r.register_command(echo("list_projects", "web"));
       },
       "list_projects",
       "command `list_projects` uses middleware `missing`, which is not registered "
       "(App::middleware_alias or App::middleware_group)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CommandRegistry registry;
    c.setup(registry);
    const auto resolved = registry.resolve(c.command);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error(), c.message);
    // finalize has to report the same text as resolve, so a wiring mistake reads the same whether
    // it is found for one command or for the whole registry.
    const auto finalized = registry.finalize();
    ASSERT_FALSE(finalized);
    EXPECT_EQ(finalized.error(), c.message);
  }
}

TEST(CommandRegistry, FinalizeReportsTheFailureWhoseNameSortsFirstAndKeepsOldStacks) {
  CommandRegistry registry;
  registry.alias("ok", std::make_shared<Gate>());
  registry.register_command(echo("list", "ok"));
  ASSERT_TRUE(registry.finalize());
  // Kept to compare with the stack after the failed finalize further down.
  const auto before = registry.cached_stack("list");
  ASSERT_NE(before, nullptr);

  // Registered in reverse order of name, so reporting the first one registered would give "zeta"
  // and fail the test.
  registry.register_command(echo("zeta", "missing_z"));
  registry.register_command(echo("alpha", "missing_a"));
  const auto finalized = registry.finalize();
  ASSERT_FALSE(finalized);
  EXPECT_EQ(finalized.error(),
            "command `alpha` uses middleware `missing_a`, which is not registered "
            "(App::middleware_alias or App::middleware_group)");
  // Still the stack from the first finalize: a failed one does not clear what was cached for
  // "list".
  EXPECT_EQ(registry.cached_stack("list"), before);
}

TEST(CommandRegistry, UnknownNamesAndReplacement) {
  auto trace = std::make_shared<Trace>();
  CommandRegistry registry;
  const auto global = std::make_shared<Recorder>("global", trace);
  registry.add_global(global);
  // A name without a command is no wiring failure; it resolves to the global middleware alone.
  // Dispatch needs this to run that middleware before it reports the unknown command.
  const auto resolved = registry.resolve("nobody");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(**resolved, (std::vector<tavro::middleware::Handle>{global}));
  EXPECT_FALSE(registry.is_live("nobody"));
  EXPECT_EQ(registry.link_of("nobody"), std::nullopt);

  registry.register_command(std::make_unique<Echo<0>>("get_report",
                                                      std::array<std::string_view, 0>{}, nullptr,
                                                      /*live=*/true, "https://example.com/docs"));
  EXPECT_TRUE(registry.is_live("get_report"));
  EXPECT_EQ(registry.link_of("get_report"), "https://example.com/docs");
  // The second registration under the same name replaces the first whole, so the live flag goes
  // with it, and the name is listed once.
  registry.register_command(echo("get_report"));
  EXPECT_FALSE(registry.is_live("get_report"));
  EXPECT_EQ(registry.names(), std::vector<std::string>{"get_report"});
}

TEST(Dispatch, MiddlewareRunsGlobalFirstThenTheCommandsOwnThenTheHandler) {
  auto trace = std::make_shared<Trace>();
  auto registry = std::make_shared<CommandRegistry>();
  registry->add_global(std::make_shared<Recorder>("g1", trace));
  registry->add_global(std::make_shared<Recorder>("g2", trace));
  registry->alias("a", std::make_shared<Recorder>("a", trace));
  registry->alias("b", std::make_shared<Recorder>("b", trace));
  // Listed as b, a although the aliases were registered as a, b: the group's own order decides, as
  // the trace below shows.
  registry->group("ab", {"b", "a"});
  registry->register_command(
      std::make_unique<Echo<1>>("crawl_site", std::array<std::string_view, 1>{"ab"}, trace));
  ASSERT_TRUE(registry->finalize());

  // These bytes differ from the helper's default, so the comparison below shows that the given
  // arguments reached the handler.
  const auto outcome = call(registry, "crawl_site", {0x91, 0x05});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, (Bytes{0x91, 0x05}));
  EXPECT_EQ(trace->entries,
            (std::vector<std::string>{"g1:crawl_site", "g2:crawl_site", "b:crawl_site",
                                      "a:crawl_site", "handler:crawl_site"}));
}

TEST(Dispatch, AnUnknownNameFailsAfterTheGlobalMiddlewareRan) {
  auto bare = std::make_shared<CommandRegistry>();
  // With no middleware at all the failure comes straight from the end of the chain, as an error
  // value and not as an exception.
  EXPECT_EQ(call(bare, "nope"), std::unexpected(Error::unknown_command("nope")));
  EXPECT_EQ(call(bare, "nope").error().display(), "unknown command: nope");

  auto trace = std::make_shared<Trace>();
  auto registry = std::make_shared<CommandRegistry>();
  registry->add_global(std::make_shared<Recorder>("global", trace));
  EXPECT_EQ(call(registry, "nope").error().display(), "unknown command: nope");
  // The global middleware saw the call under the unknown name before the error was made.
  EXPECT_EQ(trace->entries, std::vector<std::string>{"global:nope"});
}

TEST(Dispatch, AMiddlewareThatAnswersItselfKeepsTheHandlerFromRunning) {
  auto trace = std::make_shared<Trace>();
  auto registry = std::make_shared<CommandRegistry>();
  registry->alias("gate", std::make_shared<Gate>());
  // The gate itself records nothing and the command holds the trace, so an empty trace proves that
  // the handler did not run.
  registry->register_command(
      std::make_unique<Echo<1>>("save", std::array<std::string_view, 1>{"gate"}, trace));
  const auto outcome = call(registry, "save");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().page_kind(), "denied");
  EXPECT_TRUE(trace->entries.empty());
}

TEST(Dispatch, BrokenWiringWithoutCachedStacksIsACommandError) {
  auto registry = std::make_shared<CommandRegistry>();
  // finalize is not called here, so the missing middleware first shows at dispatch, which returns
  // the text that resolve gives, wrapped in a command error.
  registry->register_command(echo("x", "y"));
  const auto outcome = call(registry, "x");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(),
            Error::command("command `x` uses middleware `y`, which is not registered "
                           "(App::middleware_alias or App::middleware_group)"));
}

TEST(Dispatch, AMiddlewareThatRenamesTheCallRedirectsIt) {
  auto trace = std::make_shared<Trace>();
  auto registry = std::make_shared<CommandRegistry>();
  // No command is called "anything", so only this global middleware applies to the call. It
  // renames the call to "target", whose handler then runs and leaves the single trace entry.
  registry->add_global(std::make_shared<Redirect>("target"));
  registry->register_command(
      std::make_unique<Echo<0>>("target", std::array<std::string_view, 0>{}, trace));
  ASSERT_TRUE(call(registry, "anything"));
  EXPECT_EQ(trace->entries, std::vector<std::string>{"handler:target"});
}

}  // namespace
