// Writing and opening a rendered report with a fixed clock and a recording launcher (nothing is
// ever launched): the folder and its mode, the file and its name, the daily sweep's edges and
// the failures.

#include "reports/rendered.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/fixture.hpp"
#include "support/settings_fixture.hpp"

namespace tavro_mox::reports {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

// A whole second, so the file names in the tests can be written out: this instant gives
// `report-1700000000.html`.
const system_clock::time_point kNow{seconds(1'700'000'000)};

class Rendered : public ::testing::Test {
 protected:
  // The clock and launcher read the fixture through `this`, so a changed `now` or `launch_error`
  // takes effect at the next use, and the services must not outlive the fixture.
  RenderServices services() {
    return {data, [this] { return now; },
            [this](const fs::path& file) -> std::expected<void, std::string> {
              // Recorded before the error is returned, so a failed launch counts too. The failure
              // test has to clear the list before it can claim that nothing was launched.
              launched.push_back(file);
              if (launch_error) return std::unexpected(*launch_error);
              return {};
            }};
  }

  std::expected<std::string, std::string> open(std::string html) {
    return write_and_open(services(), html);
  }

  // An entry of the reports folder last modified `age` before the clock; a link's own time.
  void age(const fs::path& entry, seconds how_old) {
    // Access and modification time get the same value, in whole seconds counted back from the
    // fixed clock and not from the real one.
    const auto at = std::chrono::duration_cast<seconds>((now - how_old).time_since_epoch());
    const timespec times[2] = {{at.count(), 0}, {at.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << entry;
  }

  // The stream is a temporary, so the file is flushed and closed before the function returns.
  static void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }

  // Gives 0 if the path cannot be read, which no mode expected here equals. `stat` follows links,
  // and the mask drops the file type bits.
  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
  }

  // Order matters: `data` is initialised from `folder`, and `reports` from `data`. A test that
  // later changes `data` does not move `reports`.
  tavro_test::TempDir folder;
  fs::path data = folder.path() / "data";
  fs::path reports = data / "reports";
  system_clock::time_point now = kNow;
  std::vector<fs::path> launched;
  std::optional<std::string> launch_error;
};

TEST_F(Rendered, WritesTheHtmlAsReceivedAndLaunchesIt) {
  const std::string html = "<!doctype html><title>R\xc3\xa9port</title>";
  auto path = open(html);
  ASSERT_TRUE(path) << path.error();
  const fs::path expected = reports / "report-1700000000.html";
  EXPECT_EQ(*path, expected.string());
  EXPECT_EQ(testing::read_file(expected), html);
  EXPECT_EQ(launched, std::vector<fs::path>{expected});
  EXPECT_EQ(mode_of(reports), 0700u);
  // Nothing but the report itself is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(reports), fs::directory_iterator()), 1);
}

TEST_F(Rendered, AnEmptyPageIsWrittenAndOpenedToo) {
  auto path = open("");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(fs::file_size(*path), 0u);
  EXPECT_EQ(launched.size(), 1u);
}

// The clock stands still, so all three want the same name. The first keeps it and the next ones
// get `-2` and `-3`; reading all three back shows that none was overwritten.
TEST_F(Rendered, TwoReportsInOneSecondGetAFileEach) {
  auto first = open("first");
  auto second = open("second");
  auto third = open("third");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(*first, (reports / "report-1700000000.html").string());
  EXPECT_EQ(*second, (reports / "report-1700000000-2.html").string());
  EXPECT_EQ(*third, (reports / "report-1700000000-3.html").string());
  EXPECT_EQ(testing::read_file(*first), "first");
  EXPECT_EQ(testing::read_file(*second), "second");
  EXPECT_EQ(testing::read_file(*third), "third");
  EXPECT_EQ(launched.size(), 3u);
}

TEST_F(Rendered, AReportsFolderThatIsALinkIsNeitherFollowedNorChanged) {
  const fs::path elsewhere = folder.path() / "elsewhere";
  fs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  write(elsewhere / "old.txt", "someone's");
  // 900'000 seconds is over ten days, so a sweep that followed the link would delete this file.
  // The mode and the entry count below rule out a change of mode and a report written through the
  // link.
  age(elsewhere / "old.txt", seconds(900'000));
  fs::create_directories(data);
  fs::create_directory_symlink(elsewhere, reports);

  auto refused = open("x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), reports.string()
                                 + " is a symbolic link, not a folder of the app's own; remove the "
                                   "link and open the report again.");
  EXPECT_EQ(mode_of(elsewhere), 0755u);
  EXPECT_EQ(testing::read_file(elsewhere / "old.txt"), "someone's");
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
  EXPECT_TRUE(launched.empty());
}

// A folder that already exists with wider rights is narrowed when a report is opened, not only
// when the folder is first made.
TEST_F(Rendered, TheFolderIsMadeOwnerOnlyAgain) {
  fs::create_directories(reports);
  ::chmod(reports.c_str(), 0755);
  ASSERT_TRUE(open("x"));
  EXPECT_EQ(mode_of(reports), 0700u);
}

TEST_F(Rendered, TheSweepRemovesFilesAndLinksOlderThanADayButNoFolder) {
  fs::create_directories(reports);
  const fs::path outside = folder.path() / "target.html";
  write(outside, "kept");
  struct Entry {
    const char* name;
    enum { file, link, folder } kind;
    seconds age;
    bool stays;
  };
  // A day is 86'400 seconds, so the first two entries sit one second on either side of the edge.
  // `notes.txt` shows that the name does not protect a file, and the folder stays however old it
  // is.
  const Entry entries[] = {
      {"report-old.html", Entry::file, seconds(86'401), false},
      {"report-young.html", Entry::file, seconds(86'399), true},
      {"notes.txt", Entry::file, seconds(200'000), false},
      {"old-link", Entry::link, seconds(86'401), false},
      {"young-link", Entry::link, seconds(10), true},
      {"old-folder", Entry::folder, seconds(500'000), true},
  };
  for (const Entry& e : entries) {
    const fs::path path = reports / e.name;
    if (e.kind == Entry::file) write(path, "x");
    if (e.kind == Entry::link) fs::create_symlink(outside, path);
    if (e.kind == Entry::folder) fs::create_directory(path);
    // Has to come after the entry is made, because creating or writing it sets its time to the
    // real present.
    age(path, e.age);
  }
  age(outside, seconds(900'000));  // an old target does not make a young link old

  // The sweep has no call of its own here: it runs as part of opening a report.
  ASSERT_TRUE(open("new"));
  for (const Entry& e : entries) {
    // `symlink_status` looks at the entry itself, so a link is judged by its own presence and not
    // by its target's.
    EXPECT_EQ(fs::symlink_status(reports / e.name).type() != fs::file_type::not_found, e.stays)
        << e.name;
  }
  EXPECT_EQ(testing::read_file(outside), "kept");
}

// A time before the epoch is raised to zero instead of putting a minus sign in the name, and a
// part of a second is dropped: 999 ms later still gives the same name.
TEST_F(Rendered, ClockBeforeTheEpochNamesSecondZero) {
  EXPECT_EQ(report_file_name(system_clock::time_point(seconds(-5))), "report-0.html");
  EXPECT_EQ(report_file_name(system_clock::time_point(seconds(0))), "report-0.html");
  EXPECT_EQ(report_file_name(kNow + std::chrono::milliseconds(999)), "report-1700000000.html");
}

TEST_F(Rendered, FailuresCarryTheSystemsText) {
  // The launcher cannot be started: its text, and the written file stays.
  launch_error =
      "Failed to find default application for content type \xe2\x80\x98text/html\xe2\x80\x99";
  auto not_launched = open("kept");
  ASSERT_FALSE(not_launched);
  EXPECT_EQ(not_launched.error(), *launch_error);
  EXPECT_EQ(testing::read_file(reports / "report-1700000000.html"), "kept");

  // A data directory that is a file: the reports folder cannot be made, nothing is launched.
  launched.clear();
  launch_error.reset();
  // An empty file now stands where the data directory should be, so creating a folder below it
  // fails. The expected text comes from the standard error code, not from a literal.
  data = folder.path() / "plain-file";
  write(data, "");
  auto no_folder = open("x");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_TRUE(launched.empty());
}

TEST_F(Rendered, TheCommandRunsOnTheBlockingPool) {
  tavro::rt::Runtime runtime(1, 2);
  // `block_on` waits for the result, so the fixture that the services point into is still alive
  // while the work runs.
  auto path = tavro::rt::block_on(runtime, open_report(services(), "<p>pooled</p>"));
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(testing::read_file(*path), "<p>pooled</p>");
}

}  // namespace
}  // namespace tavro_mox::reports
