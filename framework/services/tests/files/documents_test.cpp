// Documents the system hands to the application: the paths named on a command line, which of
// them the application accepts, and how they reach the page (the pending list until the page
// asks, events afterwards).

#include "tavro/documents/documents.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tavro/codec/msgpack.hpp"
#include "tavro/container.hpp"
#include "tavro/event.hpp"
#include "tavro/files/registry.hpp"
#include "tavro_test/temp_dir.hpp"

namespace tavro::documents {
namespace {

namespace fs = std::filesystem;

TEST(Documents, PathsInArgs) {
  const std::vector<std::string> args = {
      "file://localhost/Users/a%20b/x.md",
      "file:///x%2",        // a "%" without two hex digits: skipped
      "file:///y%zz1.md",   // the same
      "file:///bad%FF.md",  // decodes to bytes that are not UTF-8: skipped
      "file://host/x",
      "file://",
      "file:///ok%2Fz%c3%a9.md",
      "x.md",
      "/abs/y.md",
      "--flag",
      "-",
      "",
      "https://example.test/z.md",
      "tavro-mox://open/z.md",
      "a://b",
  };
  const std::vector<fs::path> want = {"/Users/a b/x.md", "/ok/z\u00e9.md", "/work/x.md",
                                      "/abs/y.md"};
  EXPECT_EQ(paths_in_args(args, std::string("tavro-mox"), "/work"), want);
}

class Accepting : public ::testing::Test {
 protected:
  Accepting() {
    for (const char* name :
         {"Report.PDF", ".pdf", "report", "archive.tar.", "a.b.pdf", "secret.txt"}) {
      std::ofstream(dir / name) << "x";
    }
    fs::create_directory(dir / "folder.pdf");
    fs::create_symlink(dir / "Report.PDF", dir / "link.pdf");
    fs::create_symlink(dir / "secret.txt", dir / "looks.pdf");
    fs::create_symlink(dir / "folder.pdf", dir / "folder-link.pdf");
  }

  [[nodiscard]] fs::path real(std::string_view name) const {
    return fs::canonical(dir.path()) / name;
  }

  tavro_test::TempDir dir;
};

TEST_F(Accepting, OnlyRegularFilesWithAnOpenedExtensionUnderTheirRealPath) {
  struct Row {
    fs::path path;
    std::optional<std::string> accepted;
  };
  const std::vector<Row> rows = {
      {dir / "Report.PDF", real("Report.PDF").string()},
      {dir / "a.b.pdf", real("a.b.pdf").string()},
      {dir / "link.pdf", real("Report.PDF").string()},  // a link: its target's real path
      {dir / "sub" / ".." / "a.b.pdf", std::nullopt},   // "sub" is missing: cannot resolve
      {dir / ".pdf", std::nullopt},
      {dir / "report", std::nullopt},
      {dir / "archive.tar.", std::nullopt},
      {dir / "secret.txt", std::nullopt},
      {dir / "looks.pdf", std::nullopt},  // a link that hands over another kind of file
      {dir / "folder.pdf", std::nullopt},
      {dir / "folder-link.pdf", std::nullopt},
      {dir / "missing.pdf", std::nullopt},
      {dir / "Report.PDF" / "..", std::nullopt},
      {dir.path() / "x.\xff", std::nullopt},
      {fs::path(std::string("/tmp/a\0b.pdf", 12)), std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(accepts({"pdf"}, row.path), row.accepted) << row.path;
  }
  EXPECT_EQ(accepts({"md"}, dir / "Report.PDF"), std::nullopt);
}

TEST(Documents, KeptDocumentsAddUpUntilThePageTakesThem) {
  Documents docs({"md"}, std::nullopt);
  docs.keep({"/a.md"});
  docs.keep({"/b.md", "/c.md"});
  EXPECT_EQ(docs.take(), (std::vector<std::string>{"/a.md", "/b.md", "/c.md"}));
  EXPECT_EQ(docs.take(), std::nullopt);
  docs.keep({"/d.md"});  // too late: the page has asked, so this one goes out as an event
  EXPECT_EQ(docs.take(), std::nullopt);
}

TEST(Documents, OpenedWhileRunningTheyWaitForThePageThenArriveAsEvents) {
  std::vector<std::vector<std::string>> heard;
  Container c;
  auto docs = std::make_shared<Documents>(
      std::vector<std::string>{"md"},
      OnOpen(
          [&heard](const Ctx&, const std::vector<std::string>& paths) { heard.push_back(paths); }));
  c.bind(docs);
  auto grants = std::make_shared<files::Registry>();
  c.bind(grants);
  const Ctx ctx = Ctx::seal(std::move(c));
  const auto bus = event::EventBus::with_batch_window(std::chrono::milliseconds(0));
  const auto page = bus.subscriber("page");

  open_documents(ctx, bus, {"/a.md"});           // named at launch
  open_documents(ctx, bus, {"/b.md", "/c.md"});  // opened before the page asked
  EXPECT_EQ(page->len(), 0u);
  EXPECT_EQ(docs->take(), (std::vector<std::string>{"/a.md", "/b.md", "/c.md"}));

  open_documents(ctx, bus, {"/d.md"});
  open_documents(ctx, bus, {});  // nothing: nobody hears of it
  const auto events = page->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].name, event::names::open_documents);
  auto sent = codec::msgpack::read<std::vector<files::ChosenFile>>(*events[0].payload);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->size(), 1u);
  EXPECT_EQ((*sent)[0].path, "/d.md");
  EXPECT_EQ((*sent)[0].kind, files::ChosenKind::document);
  EXPECT_EQ(grants->granted((*sent)[0].id), (*sent)[0]);
  EXPECT_EQ(heard,
            (std::vector<std::vector<std::string>>{{"/a.md"}, {"/b.md", "/c.md"}, {"/d.md"}}));
}

}  // namespace
}  // namespace tavro::documents
