// The intake of an access log: the checks on the picked path, and the line source over plain and
// gzip files (members, damage, the byte limit, long lines, line ends and invalid UTF-8).

#include "botlogs/intake.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "botlogs/line.hpp"
#include "log_files.hpp"

namespace tavro_mox::botlogs {
namespace {

using testing::gzip;

std::vector<std::string> drain(LogSource& source) {
  std::vector<std::string> lines;
  while (const auto line = source.next_line()) lines.emplace_back(*line);
  return lines;
}

class Intake : public ::testing::Test {
 protected:
  // The lines of a file with the given bytes, and its source after the last line.
  std::vector<std::string> lines(std::string_view bytes, std::uint64_t limit = kLogByteLimit) {
    auto source = read_log(logs.write("access.log", bytes), limit);
    if (!source) throw std::runtime_error(source.error());
    std::vector<std::string> out = drain(*source);
    last.emplace(std::move(*source));
    return out;
  }

  testing::LogFolder logs;
  std::optional<LogSource> last;
};

TEST_F(Intake, PickedPathsAreTrimmedAndChecked) {
  const std::string path = logs.write("access.log", "x\n");
  EXPECT_EQ(check_log_file("  " + path + "\t\n"), path);
  EXPECT_EQ(check_log_file("\u3000" + path + "\u00a0"), path);  // Unicode white space too

  for (const std::string blank : {"", "   ", "\t\u3000"}) {
    EXPECT_EQ(check_log_file(blank).error(), "Pick a server access log to analyze.");
  }
  const std::string missing = (logs.path() / "gone.log").string();
  EXPECT_EQ(check_log_file(missing).error(),
            "Could not open " + missing + ": No such file or directory");
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(check_log_file(with_nul).error(),
            "Could not open " + with_nul + ": the file name contains a NUL byte");

  const std::string folder = logs.path().string();
  EXPECT_EQ(check_log_file(folder).error(), folder + " is not a file.");
  const std::string fifo = (logs.path() / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(check_log_file(fifo).error(), fifo + " is not a file.");
  EXPECT_EQ(check_log_file("/dev/null").error(), "/dev/null is not a file.");

  const std::string link = (logs.path() / "link.log").string();
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  EXPECT_EQ(check_log_file(link), link);  // links are followed
}

TEST_F(Intake, FilesOverTwoGibibytesAreRefused) {
  struct Case {
    std::uint64_t size;
    std::optional<std::string> shown;  // the size in the refusal; none: accepted
  };
  for (const Case& c : {Case{3'000'000'000, "2.8"}, Case{2'147'483'649, "2.0"},
                        Case{2'147'483'648, std::nullopt}}) {
    const std::string path = logs.write("big.log", "");
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);  // sparse
    const auto checked = check_log_file(path);
    if (!c.shown) {
      EXPECT_EQ(checked, path) << c.size;
    } else {
      EXPECT_EQ(checked.error(), path + " is " + *c.shown
                                     + " GB. Split it or pass a slice \u2014 this reads the whole "
                                       "file.");
    }
  }
}

TEST_F(Intake, ReadRefusesWhatIsNoLongerARegularFile) {
  // Checked, then replaced by a pipe: the open neither blocks nor reads it.
  const std::string fifo = (logs.path() / "swapped.log").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_log(fifo).error(), "Could not read " + fifo + ": it is not a regular file");
  const std::string missing = (logs.path() / "gone.log").string();
  EXPECT_EQ(read_log(missing).error(), "Could not read " + missing + ": No such file or directory");
}

TEST_F(Intake, LineEndsAndInvalidUtf8) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"one\n", {"one"}},  // no empty line after the last line feed
      {"\n", {""}},
      {"a\r\nb\r\r\n\nlast", {"a", "b", "", "last"}},
      {"a\rb\n", {"a\rb"}},  // a lone carriage return inside a line stays
      {"caf\xC3\xA9 \xFF\xFE end\n", {"caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD end"}},
      {"cut \xE2\x82\r\n", {"cut \xEF\xBF\xBD"}},
      // ASCII lines of one block around lines that are not, each repaired as it comes.
      {"a line of ASCII longer than sixteen bytes\nthen \xFF, not UTF-8\n"
       "ASCII again, as long as the first line was\n\xC3\xA9t\xC3\xA9 is\nand at the end \xE2\x82",
       {"a line of ASCII longer than sixteen bytes", "then \xEF\xBF\xBD, not UTF-8",
        "ASCII again, as long as the first line was", "\xC3\xA9t\xC3\xA9 is",
        "and at the end \xEF\xBF\xBD"}},
      {std::string(40, 'a') + "\n" + std::string(40, 'b') + "\xFF\n" + std::string(40, 'c'),
       {std::string(40, 'a'), std::string(40, 'b') + "\xEF\xBF\xBD", std::string(40, 'c')}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lines(c.bytes), c.lines) << c.bytes;
    EXPECT_FALSE(last->gzip());
    EXPECT_EQ(lines(gzip(c.bytes)), c.lines) << c.bytes;
    EXPECT_TRUE(last->gzip());
    EXPECT_FALSE(last->truncated());
    EXPECT_EQ(last->damage(), "");
  }
}

TEST_F(Intake, GzipIsKnownByItsMagicBytesNotItsName) {
  const std::string plain = logs.write("access.log.gz", "plain text\n");
  auto source = read_log(plain);
  EXPECT_FALSE(source->gzip());
  EXPECT_EQ(drain(*source), std::vector<std::string>{"plain text"});

  const std::string packed = logs.write("access.log", gzip("packed\n"));
  source = read_log(packed);
  EXPECT_TRUE(source->gzip());
  EXPECT_EQ(drain(*source), std::vector<std::string>{"packed"});
}

TEST_F(Intake, ConcatenatedMembersAreReadOneAfterTheOther) {
  EXPECT_EQ(lines(gzip("first\nsecond\n") + gzip("third\n") + gzip("") + gzip("fourth")),
            (std::vector<std::string>{"first", "second", "third", "fourth"}));
  EXPECT_EQ(last->damage(), "");
}

TEST_F(Intake, DamagedOrCutGzipEndsTheSourceAndSaysSo) {
  std::string text;
  for (int i = 0; i < 20'000; ++i) text += "line " + std::to_string(i) + " of the log\n";
  const std::string packed = gzip(text);

  const auto cut = lines(packed.substr(0, packed.size() / 2));
  EXPECT_FALSE(cut.empty());
  EXPECT_LT(cut.size(), 20'000u);
  for (std::size_t i = 0; i + 1 < cut.size(); ++i)
    ASSERT_EQ(cut[i], "line " + std::to_string(i) + " of the log");
  EXPECT_FALSE(last->truncated());
  EXPECT_EQ(last->damage(), "the gzip data ends before its end");

  std::string damaged = packed;
  for (std::size_t i = damaged.size() / 3; i < damaged.size() / 3 + 64; ++i) damaged[i] ^= 0x5A;
  EXPECT_LT(lines(damaged).size(), 20'000u);
  EXPECT_TRUE(last->damage().starts_with("the gzip data is damaged (")) << last->damage();

  EXPECT_EQ(lines(gzip("whole\n") + "trailing bytes"), std::vector<std::string>{"whole"});
  EXPECT_TRUE(last->damage().starts_with("the gzip data is damaged (")) << last->damage();

  EXPECT_TRUE(lines("\x1F\x8B").empty());  // the magic bytes and nothing more
  EXPECT_EQ(last->damage(), "the gzip data ends before its end");
}

TEST_F(Intake, ReadingStopsAtTheByteLimit) {
  // Five lines of six bytes with a limit of ten: the second line passes it, the third is not read.
  const std::string text = "12345\n12345\n12345\n12345\n12345\n";
  for (const std::string& bytes : {text, gzip(text)}) {
    EXPECT_EQ(lines(bytes, 10), (std::vector<std::string>{"12345", "12345"}));
    EXPECT_TRUE(last->truncated());
    EXPECT_EQ(last->consumed(), 12u);
  }
  // A file that ends exactly at the limit is whole.
  EXPECT_EQ(lines("12345\n12345\n", 12).size(), 2u);
  EXPECT_FALSE(last->truncated());
}

TEST_F(Intake, LongLinesAcrossBlocksAndOverTheCap) {
  // Lines of every length around the read blocks, one of exactly 64 KiB and five above it.
  std::vector<std::string> expected;
  std::string text;
  for (std::size_t i = 0; i < 40; ++i) {
    const std::string line(1 + (i * 7919) % 20'000, static_cast<char>('a' + i % 26));
    text += line + "\n";
    expected.push_back(line);
  }
  // The cap counts the bytes before the line feed, carriage returns included; a longer line
  // keeps its first 64 KiB, finished as any line is.
  const std::string at_cap(kMaxLineBytes, 'k');
  const std::string crlf_at_cap(kMaxLineBytes - 1, 'c');
  const std::string cut_before_cr(kMaxLineBytes - 1, 'z');
  const std::string cut_in_a_letter(kMaxLineBytes - 1, 'u');
  text += at_cap + "\n" + crlf_at_cap + "\r\n" + std::string(kMaxLineBytes, 'r') + "\r\n"
          + std::string(kMaxLineBytes + 1, 'x') + "\nafter\n" + std::string(300'000, 'y') + "\n"
          + cut_before_cr + "\rtail\n" + cut_in_a_letter + "\u00e9\n" + "end";
  expected.insert(
      expected.end(),
      {at_cap, crlf_at_cap, std::string(kMaxLineBytes, 'r'), std::string(kMaxLineBytes, 'x'),
       "after", std::string(kMaxLineBytes, 'y'), cut_before_cr, cut_in_a_letter + "\ufffd", "end"});

  for (const std::string& bytes : {text, gzip(text)}) {
    const std::vector<std::string> got = lines(bytes);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_TRUE(got[i] == expected[i]) << "line " << i << " has " << got[i].size() << " bytes";
    }
    EXPECT_EQ(last->overlong_lines(), 5u);
    EXPECT_EQ(last->consumed(), text.size());
  }
}

TEST_F(Intake, AnOverlongLineIsParsedByItsFirst64KiB) {
  // A crawler's request with a huge trailing field (a cookie, say) after its user agent.
  const std::string request =
      "203.0.113.9 - - [10/Oct/2000:13:55:36 -0700] \"GET /pricing HTTP/1.1\" 200 512 \"-\" "
      "\"Mozilla/5.0 (compatible; GPTBot/1.2)\" \"";
  const std::string text = request + std::string(200'000, 'c') + "\"\n";
  for (const std::string& bytes : {text, gzip(text)}) {
    const std::vector<std::string> got = lines(bytes);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), kMaxLineBytes);
    const auto line = parse_line(got[0]);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->ip, "203.0.113.9");
    EXPECT_EQ(line->path, "/pricing");
    EXPECT_EQ(line->status, 200);
    EXPECT_EQ(line->agent, "Mozilla/5.0 (compatible; GPTBot/1.2)");
  }
}

}  // namespace
}  // namespace tavro_mox::botlogs
