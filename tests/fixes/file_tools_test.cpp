// The three file tools as the model sees and calls them, on a real project folder.

#include "fixes/file_tools.hpp"

#include <gtest/gtest.h>

#include <string>

#include "project.hpp"
#include "support/test_server.hpp"

namespace tavro_mox::fixes {
namespace {

using records::FixMessage;
using records::FixMessageKind;
namespace fs = std::filesystem;
using testing::Project;
using testing::run;
using Json = tavro_ai::Json;

// The tools are picked by index below, so their order is part of what is checked, and the fatal
// size check comes first to keep those indexes in range.
TEST(FileTools, DescribeThemselvesToTheModel) {
  Project p;
  const auto tools = file_tools(p.context());
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0]->name(), "list_dir");
  EXPECT_EQ(tools[1]->name(), "read_file");
  EXPECT_EQ(tools[2]->name(), "write_file");
  // Schemas are compared as parsed JSON, so spacing and key order do not matter. This one has no
  // "required" list, because a listing without a path falls back to the project root.
  EXPECT_EQ(tools[0]->parameters(),
            Json::parse(R"({"type":"object","properties":{"path":{"type":"string",
                "description":"relative directory path"}}})"));
  EXPECT_EQ(tools[1]->parameters(),
            Json::parse(R"({"type":"object","properties":{"path":{"type":"string"}},
                "required":["path"]})"));
  EXPECT_EQ(tools[2]->parameters(),
            Json::parse(R"({"type":"object","properties":{"path":{"type":"string"},
                "content":{"type":"string","description":"full new file contents"}},
                "required":["path","content"]})"));
  for (const auto& tool : tools) EXPECT_FALSE(tool->callable_from_code());
  EXPECT_TRUE(tools[2]->description().starts_with("Create or overwrite a text file"));
}

TEST(FileTools, ListFoldersFirstThenFilesWithTheSkippedTreesNamed) {
  Project p;
  tavro_test::TempDir& tmp = p.tmp;
  tmp.write("project/node_modules/x.js", "");
  // The name alone decides what is skipped: this plain file is still expected among the folders,
  // with a slash and the skipped note.
  tmp.write("project/dist", "a plain file named like a build folder");
  tmp.write("project/Zeta.txt", "");
  // Within each group names sort by byte value, so "Zeta.txt" comes before "big.txt".
  const std::string expected =
      "dist/  (skipped \u2014 large/generated)\n"
      "docs/\n"
      "in/\n"
      "nested/\n"
      "node_modules/  (skipped \u2014 large/generated)\n"
      "out/\n"
      "src/\n"
      "Zeta.txt\n"
      "big.txt\n"
      "dangling\n"
      "index.html\n"
      "locked.txt\n"
      "logo.png\n"
      "out-file\n"
      "pipe\n"
      "run.sh\n"
      "zero\n";
  // A path that is absent, empty, not a string, or not even in an object means the root and is not
  // an error. Each pass expects exactly one activity line, which works because lines() hands over
  // only what came since its last call.
  for (const Json& args : {Json::object(), Json{{"path", ""}}, Json{{"path", "."}},
                           Json{{"path", 7}}, Json("not an object")}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(list_dir(p.context(), args), expected);
    EXPECT_EQ(p.lines(), (std::vector<FixMessage>{{FixMessageKind::tool, "Listing ."}}));
  }
  EXPECT_EQ(list_dir(p.context(), {{"path", "docs"}}), "Read me.md\ncaf\u00e9 \u00fcber.txt\n");
  EXPECT_EQ(p.lines(), (std::vector<FixMessage>{{FixMessageKind::tool, "Listing docs"}}));
  fs::create_directory(p.root / "empty");
  EXPECT_EQ(list_dir(p.context(), {{"path", "empty"}}), "(empty)");
}

TEST(FileTools, AListingStopsAfterFourHundredCountedEntries) {
  Project p;
  // One file more than the cap of 400, so at least one must be left out.
  for (int i = 0; i < 401; ++i) p.tmp.write("project/many/f" + std::to_string(i), "");
  for (const char* name : {"node_modules", "target", ".git", "dist"}) {
    fs::create_directory(p.root / "many" / name);
  }
  const std::string reply = list_dir(p.context(), {{"path", "many"}});
  std::size_t lines = 0;
  std::size_t skipped = 0;
  // Stepping past each match keeps find from returning the same position forever. With all four
  // skipped names read, the reply has 404 lines, and 404 - 4 gives 400.
  for (std::size_t at = 0; (at = reply.find('\n', at)) != std::string::npos; ++at) ++lines;
  for (std::size_t at = 0; (at = reply.find("(skipped", at)) != std::string::npos; ++at) {
    ++skipped;
  }
  // The skipped names are never counted, so however the system orders the entries the reply
  // has 400 counted ones; the skipped ones read before the 400th are named besides.
  EXPECT_EQ(lines - skipped, 400u);
  // The cap on a listing is silent, unlike the note read_file appends to a cut file.
  EXPECT_EQ(reply.find("truncated"), std::string::npos);
}

TEST(FileTools, ReadsTextBoundedAndReplacingBadBytes) {
  Project p;
  p.tmp.write("project/exact.txt", std::string(kReadLimit, 'y'));
  // Neither byte forms valid UTF-8 here: 0xE9 opens a three-byte sequence but a space follows, and
  // 0xFF never occurs. Each becomes one U+FFFD and the text around them survives.
  p.tmp.write("project/bad.txt", "caf\xe9 \xff!");
  struct Case {
    const char* path;
    std::string reply;
  };
  for (const Case& c : std::vector<Case>{
           {"exact.txt", std::string(kReadLimit, 'y')},
           {"big.txt", std::string(kReadLimit, 'x') + "\n\n\u2026 (truncated at 300000 bytes)"},
           {"bad.txt", "caf\ufffd \ufffd!"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(read_file(p.context(), {{"path", c.path}}), c.reply);
  }
  // This also drains the three reading lines, so the empty check at the end covers just the calls
  // without a usable path, which must fail before they report any activity.
  EXPECT_EQ(p.lines().front(), (FixMessage{FixMessageKind::tool, "Reading exact.txt"}));
  for (const Json& args : {Json::object(), Json{{"path", 1}}, Json::array({"index.html"})}) {
    EXPECT_EQ(read_file(p.context(), args), "ERROR: missing `path`");
    EXPECT_EQ(run(write_file(p.context(), args)), "ERROR: missing `path`");
  }
  EXPECT_TRUE(p.lines().empty());
}

// Content that is absent or not a string counts as empty text; the number 5 is not turned into
// "5".
TEST(FileTools, WriteFileWithoutContentProposesAnEmptyFile) {
  Project p;
  EXPECT_EQ(run(write_file(p.context(), {{"path", "index.html"}})), "Wrote 0 bytes to index.html");
  EXPECT_EQ(testing::slurp(p.root / "index.html"), "");
  EXPECT_EQ(run(write_file(p.context(), {{"path", "index.html"}, {"content", 5}})),
            "Wrote 0 bytes to index.html");
}

}  // namespace
}  // namespace tavro_mox::fixes
