// A command added to a table needs its row, its feature function and, once for its services
// type, a provider: the test's own feature, in a table built here from the same row type,
// called through the framework's dispatch as the page calls it.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "app/command_row.hpp"
#include "support/hex_bytes.hpp"
#include "tavro/codegen/generate.hpp"
#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/rt/runtime.hpp"

namespace tavro_mox::app {
namespace {

using tavro::Bytes;

Bytes from_hex(std::string_view text) {
  return tavro_mox::test::unhex(text);
}

// The greeting feature's services: the salutation the container holds when the call starts.
struct Greeter {
  std::string salutation;
};

// Overload chosen by the For<Greeter> tag. It copies the text out of the container, so a running
// call keeps the salutation it started with; a std::string must be bound.
Greeter provide(For<Greeter>, const tavro::Ctx& ctx) {
  return {*ctx.get<std::string>()};
}

// Greeter comes from its provider, while name and times come from the page. Parameters are taken
// by value, so they live in the coroutine's own frame. A times of zero or less gives an empty
// string, not a failure.
tavro::rt::Task<std::expected<std::string, std::string>> greet(Greeter greeter, std::string name,
                                                               std::int64_t times) {
  if (name.empty()) co_return std::unexpected(std::string("Whom should I greet?"));
  std::string out;
  for (std::int64_t i = 0; i < times; ++i) out += greeter.salutation + ", " + name + "!";
  co_return out;
}

tavro::rt::Task<std::expected<void, std::string>> wave(Greeter greeter) {
  if (greeter.salutation.empty()) co_return std::unexpected(std::string("Nothing to say."));
  co_return std::expected<void, std::string>{};
}

// Neither parameter has a provider: both are the command's arguments.
tavro::rt::Task<std::int64_t> add(std::int64_t a, std::int64_t b) {
  co_return a + b;
}

// Neither a coroutine nor an expected: a row also accepts a plain function and encodes what it
// returns.
bool ready() {
  return true;
}

class TableOfOwnRows : public ::testing::Test {
 protected:
  TableOfOwnRows() : runtime(1, 2) {
    // The names cover just the parameters read from the page: two for a function of three, since
    // the Greeter is not an argument.
    registry->register_command(row<&greet>("greet", {"name", "times"}, "Greet someone."));
    registry->register_command(row<&wave>("wave", {}));
    registry->register_command(row<&add>("add", {"a", "b"}));
    registry->register_command(row<&ready>("ready", {}));
    EXPECT_TRUE(registry->finalize());
    tavro::Container c;
    // The shared pointer itself is bound, so a test that assigns to *salutation changes what the
    // next call is given.
    c.bind(salutation);
    ctx.emplace(tavro::Ctx::seal(std::move(c)));
  }

  tavro::command::Outcome call(std::string name, std::string_view args) {
    return tavro::rt::block_on(
        runtime, tavro::command::dispatch(registry, *ctx, std::move(name), from_hex(args), "main",
                                          tavro::middleware::Origin::page()));
  }

  tavro::rt::Runtime runtime;
  std::shared_ptr<std::string> salutation = std::make_shared<std::string>("Hello");
  std::shared_ptr<tavro::command::CommandRegistry> registry =
      std::make_shared<tavro::command::CommandRegistry>();
  // Optional because the context can be made only in the constructor body, once the container is
  // filled.
  std::optional<tavro::Ctx> ctx;
};

// An empty answer marks a failing call. A call without a result still answers one byte, c0, so the
// two cannot be confused.
struct Case {
  const char* command;
  const char* args;    // hex
  const char* answer;  // hex; empty: the call fails
  const char* error;   // the failure's display text
};

// In the first row 92 opens an array of two, a3 416461 is "Ada" and 02 is the count. The answer
// starts with b6, a string of 22 bytes: twice the 11 of "Hello, Ada!". The rows of greet with one
// and three items show that too few and too many arguments are refused with different texts.
constexpr Case kCases[] = {
    // ["Ada", 2] -> "Hello, Ada!Hello, Ada!"
    {"greet", "92a341646102", "b648656c6c6f2c204164612148656c6c6f2c2041646121", ""},
    {"greet", "92a002", "", "Whom should I greet?"},
    {"greet", "91a3416461", "",
     "failed to decode command arguments: invalid length 1, "
     "expected a tuple of size 2"},
    {"greet", "93a34164610201", "",
     "failed to decode command arguments: array had incorrect "
     "length, expected 2"},
    // No result: nil, whatever the body holds.
    {"wave", "93010203", "c0", ""},
    {"add", "920203", "05", ""},
    {"add", "92a13203", "",
     "failed to decode command arguments: invalid type: string \"2\", "
     "expected i64"},
    {"ready", "", "c3", ""},
};

TEST_F(TableOfOwnRows, RowsDecodeCallTheirFeatureAndEncodeItsAnswer) {
  for (const Case& c : kCases) {
    const auto answer = call(c.command, c.args);
    if (*c.answer != '\0') {
      // ASSERT rather than EXPECT, because the next line reads the answer and a failed call has
      // none.
      ASSERT_TRUE(answer) << c.command << " " << c.args << ": " << answer.error().display();
      EXPECT_EQ(*answer, from_hex(c.answer)) << c.command << " " << c.args;
    } else {
      ASSERT_FALSE(answer) << c.command << " " << c.args;
      EXPECT_EQ(answer.error().display(), c.error) << c.command << " " << c.args;
    }
  }
}

TEST_F(TableOfOwnRows, TheServicesAreMadeForEachCall) {
  *salutation = "";
  const auto silent = call("wave", "90");
  ASSERT_FALSE(silent);
  // The Command variant marks a failure returned by the feature itself, as opposed to arguments
  // that could not be decoded.
  EXPECT_EQ(silent.error().variant(), tavro::Error::Variant::Command);
  EXPECT_EQ(silent.error().display(), "Nothing to say.");
  *salutation = "Hi";
  // The same context now greets with "Hi": a Greeter kept from the earlier call would still hold
  // the empty text. The leading a6 announces the six bytes of "Hi, A!".
  EXPECT_EQ(call("greet", "92a14101").value(), from_hex("a648692c204121"));  // "Hi, A!"
}

TEST_F(TableOfOwnRows, TheBindingsComeFromTheRows) {
  const auto text = tavro::codegen::generate_all(*registry, {}, {}, false, {});
  ASSERT_TRUE(text) << text.error();
  // The service parameter must not reach the page, so greet lists only name and times and wave
  // lists nothing. A 64-bit integer becomes number, and a missing result becomes null.
  for (const char* part : {
           "  /**\n   * Greet someone.\n   */\n  greet(name: string, times: number): "
           "Promise<string> {\n    return invoke(\"greet\", name, times);\n  },\n",
           "  wave(): Promise<null> {\n    return invoke(\"wave\");\n  },\n",
           "  add(a: number, b: number): Promise<number> {\n",
           "  ready(): Promise<boolean> {\n",
       }) {
    // Each part is searched for on its own, so the order of the commands in the generated text
    // does not matter.
    EXPECT_NE(text->find(part), std::string::npos) << part << "\nin\n" << *text;
  }
}

}  // namespace
}  // namespace tavro_mox::app
