/*
 * Exercises the service container from binding to lookup: ready instances and lazy providers go
 * into a mutable Container, Ctx::seal takes it over by move, and lookups then go through the
 * resulting Ctx. Binding therefore has to come before sealing. Providers receive that Ctx, which
 * is how one lazy service resolves another and how cycles and exceptions travel through nested
 * builds. The diagnostics under test print qualified type names, so the svc namespace and its
 * struct names are part of the expected strings.
 */
#include "tavro/container.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace svc {
struct Alpha {
  int value = 0;
};
struct Beta {
  std::shared_ptr<Alpha> alpha;
};
struct Gamma {};
struct Unbound {};
}  // namespace svc

namespace {

using tavro::Container;
using tavro::Ctx;

// Catches Fatal alone; another exception type escapes and fails the test by itself. The fallback
// text equals no expected message, so a body that returns normally fails the comparison too.
std::string fatal_text(const std::function<void()>& body) {
  try {
    body();
  } catch (const tavro::error::Fatal& e) {
    return e.what();
  }
  return "<no fatal error>";
}

TEST(Container, BindingATypeAgainReplacesAndReleasesTheFirstInstance) {
  Container c;
  auto first = std::make_shared<svc::Alpha>(svc::Alpha{1});
  EXPECT_FALSE(c.bind(first));
  // One reference is held here and one by the container, which shows the instance is shared, not
  // copied. The drop to 1 below shows that replacing the binding let go of it.
  EXPECT_EQ(first.use_count(), 2);
  // The result of bind tells whether an earlier binding was displaced: false for the first Alpha,
  // true for this one.
  EXPECT_TRUE(c.bind(std::make_shared<svc::Alpha>(svc::Alpha{2})));
  EXPECT_EQ(first.use_count(), 1);
  const Ctx ctx = Ctx::seal(std::move(c));
  EXPECT_EQ(ctx.get<svc::Alpha>()->value, 2);
}

TEST(Container, AbsentServicesAreNothingOrTheNoBindingFault) {
  const Ctx ctx = Ctx::seal(Container{});
  EXPECT_EQ(ctx.resolve<svc::Unbound>(), nullptr);
  EXPECT_EQ(fatal_text([&] { ctx.get<svc::Unbound>(); }),
            "no binding registered for `svc::Unbound` — did you forget App::bind()?");
}

TEST(Container, PeekSeesReadyAndBuiltServicesButRunsNoProvider) {
  Container c;
  c.bind(std::make_shared<svc::Gamma>());
  int built = 0;
  // The lambda keeps a reference to built, so the counter must stay alive as long as the sealed
  // context can still run the provider.
  c.bind_lazy<svc::Alpha>([&](const Ctx&) {
    ++built;
    return std::make_shared<svc::Alpha>(svc::Alpha{7});
  });
  EXPECT_NE(c.peek<svc::Gamma>(), nullptr);
  // A null peek on a lazy binding means "not built yet", not "not bound"; it changes only after
  // the get below has filled the cell.
  EXPECT_EQ(c.peek<svc::Alpha>(), nullptr);
  const Ctx ctx = Ctx::seal(std::move(c));
  EXPECT_EQ(ctx.container().peek<svc::Alpha>(), nullptr);
  EXPECT_EQ(built, 0);
  EXPECT_EQ(ctx.get<svc::Alpha>()->value, 7);
  EXPECT_EQ(ctx.container().peek<svc::Alpha>()->value, 7);
  EXPECT_EQ(built, 1);
}

TEST(Container, ALazyProviderMayResolveAnAlreadyBuiltLazyService) {
  Container c;
  c.bind_lazy<svc::Alpha>([](const Ctx&) { return std::make_shared<svc::Alpha>(); });
  c.bind_lazy<svc::Beta>(
      [](const Ctx& ctx) { return std::make_shared<svc::Beta>(svc::Beta{ctx.get<svc::Alpha>()}); });
  const Ctx ctx = Ctx::seal(std::move(c));
  // Resolving Alpha first fills its cell, so Beta's provider must pick up this same pointer
  // instead of causing a second build.
  const auto alpha = ctx.get<svc::Alpha>();
  EXPECT_EQ(ctx.get<svc::Beta>()->alpha, alpha);
  EXPECT_EQ(ctx.get<svc::Beta>(), ctx.get<svc::Beta>());
}

TEST(Container, CyclesNameTheWholeChainFromTheBottom) {
  {
    Container c;
    c.bind_lazy<svc::Alpha>([](const Ctx& ctx) {
      // The nested get throws once the request comes back round to Alpha, so the return below it
      // is not reached in this test.
      ctx.get<svc::Beta>();
      return std::make_shared<svc::Alpha>();
    });
    c.bind_lazy<svc::Beta>([](const Ctx& ctx) {
      ctx.get<svc::Alpha>();
      return std::make_shared<svc::Beta>();
    });
    const Ctx ctx = Ctx::seal(std::move(c));
    EXPECT_EQ(fatal_text([&] { ctx.get<svc::Alpha>(); }),
              "circular dependency between lazy bindings: svc::Alpha -> svc::Beta -> svc::Alpha");
  }
  {
    // Alpha -> Beta -> Gamma -> Beta: the chain still starts at Alpha.
    Container c;
    c.bind_lazy<svc::Alpha>([](const Ctx& ctx) {
      ctx.get<svc::Beta>();
      return std::make_shared<svc::Alpha>();
    });
    c.bind_lazy<svc::Beta>([](const Ctx& ctx) {
      ctx.get<svc::Gamma>();
      return std::make_shared<svc::Beta>();
    });
    c.bind_lazy<svc::Gamma>([](const Ctx& ctx) {
      ctx.get<svc::Beta>();
      return std::make_shared<svc::Gamma>();
    });
    const Ctx ctx = Ctx::seal(std::move(c));
    // The name that closes the chain is the one found repeated, here Beta. Alpha only leads into
    // the loop but is still listed, since its build is at the bottom of the stack.
    EXPECT_EQ(fatal_text([&] { ctx.get<svc::Alpha>(); }),
              "circular dependency between lazy bindings: svc::Alpha -> svc::Beta -> svc::Gamma "
              "-> svc::Beta");
    // The failed builds left the stack empty: an unrelated resolution works.
    EXPECT_EQ(ctx.resolve<svc::Unbound>(), nullptr);
  }
}

TEST(Container, AFailingProviderLeavesTheCellEmptyAndRunsAgainNextTime) {
  Container c;
  int calls = 0;
  c.bind_lazy<svc::Alpha>([&](const Ctx&) {
    if (++calls == 1) {
      throw std::runtime_error("not yet");
    }
    // The value records which run built the instance: the first call throws, the second returns 2,
    // and that 2 is read back through Beta.
    return std::make_shared<svc::Alpha>(svc::Alpha{calls});
  });
  c.bind_lazy<svc::Beta>(
      [](const Ctx& ctx) { return std::make_shared<svc::Beta>(svc::Beta{ctx.get<svc::Alpha>()}); });
  const Ctx ctx = Ctx::seal(std::move(c));
  // The exception crosses two nested builds, Alpha's inside Beta's, and must arrive with its own
  // type rather than as a Fatal.
  EXPECT_THROW(ctx.get<svc::Beta>(), std::runtime_error);
  // Had the stack kept Beta, this would be reported as a cycle.
  EXPECT_EQ(ctx.get<svc::Beta>()->alpha->value, 2);
  EXPECT_EQ(calls, 2);
}

TEST(Container, ConcurrentFirstResolutionsShareOneInstance) {
  Container c;
  std::atomic<int> built = 0;
  c.bind_lazy<svc::Alpha>([&](const Ctx&) {
    ++built;
    // The pause keeps the first build open while the other threads arrive, so they meet a build in
    // progress and not a finished one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::make_shared<svc::Alpha>();
  });
  const Ctx ctx = Ctx::seal(std::move(c));
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  // Sized up front so that each thread writes only its own element; nothing reallocates and no
  // lock is needed.
  std::vector<std::shared_ptr<svc::Alpha>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = ctx.get<svc::Alpha>();
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(built.load(), 1);
  for (const auto& s : seen) {
    EXPECT_EQ(s, seen.front());
  }
}

}  // namespace
