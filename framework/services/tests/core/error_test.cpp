/*
 * Pins the exact texts an Error produces: display for the readable message, debug for a quoted
 * form that names the variant, and page_kind for a short category. A table runs the same three
 * checks over the variants, while separate tests cover configuration problems and the conversion
 * of codec errors. Changing a prefix, an escape or a category rule shows up here as a string
 * mismatch.
 */
#include "tavro/error.hpp"

#include <gtest/gtest.h>

namespace {

using tavro::Error;

TEST(Error, DisplayDebugAndPageKindOfEveryVariant) {
  struct Case {
    Error error;
    const char* display;
    const char* debug;
    const char* kind;
  };
  const Case cases[] = {
      {Error::decode("invalid length 2, expected a tuple of size 3"),
       "failed to decode command arguments: invalid length 2, expected a tuple of size 3",
       R"(Decode("invalid length 2, expected a tuple of size 3"))", "command"},
      {Error::encode("out of memory"), "failed to encode command result: out of memory",
       R"(Encode("out of memory"))", "command"},
      {Error::unknown_command("crawl_sitee"), "unknown command: crawl_sitee",
       R"(UnknownCommand("crawl_sitee"))", "command"},
      {Error::command("Add a TypeSafe key in Settings to judge the draft with Jev."),
       "Add a TypeSafe key in Settings to judge the draft with Jev.",
       R"(Command("Add a TypeSafe key in Settings to judge the draft with Jev."))", "command"},
      {Error::kind("denied", "this agent may not call `crawl_site`"),
       "this agent may not call `crawl_site`",
       R"(Kind { kind: "denied", message: "this agent may not call `crawl_site`" })", "denied"},
      {Error::codegen("no such folder"), "codegen failed: no such folder",
       R"(Codegen("no such folder"))", "command"},
      {Error::io("permission denied"), "io error: permission denied", R"(Io("permission denied"))",
       "command"},
      {Error::command(R"({"name":["is required"]})"), R"({"name":["is required"]})",
       R"(Command("{\"name\":[\"is required\"]}"))", "validation"},
      {Error::command("{}"), "{}", R"(Command("{}"))", "command"},
      {Error::command("{not json"), "{not json", R"(Command("{not json"))", "command"},
      {Error::command("line\n\ttab\x01"), "line\n\ttab\x01", R"(Command("line\n\ttab\u{1}"))",
       "command"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure report, since all rows share the same assertions.
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.page_kind(), c.kind);
  }
}

TEST(Error, ProblemsDebugIsItsReadableReport) {
  const Error one = Error::problems({{"App::menu: a submenu has no title"}});
  EXPECT_EQ(one.display(),
            "the app's configuration has a problem: App::menu: a submenu has no title");
  // Equality with display means the report is neither quoted nor escaped, unlike the variants in
  // the table.
  EXPECT_EQ(one.debug(), one.display());

  const Error two = Error::problems({{"first", "second"}});
  // A single problem is written inline in the singular; with two, the text switches to a count and
  // an indented line for each.
  EXPECT_EQ(two.display(), "the app's configuration has 2 problems:\n  - first\n  - second");
  EXPECT_EQ(two.debug(), two.display());
}

TEST(Error, ConversionsKeepTheCodecErrorsDisplayText) {
  // Each local type offers just the accessor its conversion reads: display() for decoding,
  // message() for encoding.
  struct DecoderError {
    std::string display() const { return "invalid type: map, expected a tuple of size 4"; }
  };
  struct EncoderError {
    std::string message() const { return "memory exhausted"; }
  };
  EXPECT_EQ(Error::from_decode(DecoderError{}).display(),
            "failed to decode command arguments: invalid type: map, expected a tuple of size 4");
  EXPECT_EQ(Error::from_encode(EncoderError{}).display(),
            "failed to encode command result: memory exhausted");
}

}  // namespace
