// The finishing step of a PDF export and its private temporary file, without a print system:
// each row writes (or leaves out) the file the print system would have written.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tavro/rt/channel.hpp"
#include "tavro/shell/pdf/temp_file.hpp"
#include "tavro/shell/pdf/written.hpp"
#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

using namespace tavro;
namespace fs = std::filesystem;

namespace {

// One export to finish. `bytes` set means the PDF is accepted and `error` is ignored. An empty
// `content` still creates a file and differs from none: the first answers that no PDF was written
// by the webview, the second gives a read failure.
struct Row {
  const char* name;
  std::optional<std::string> content;  // none: nothing was written
  std::optional<std::string> prior_error;
  std::optional<std::string> bytes;  // the accepted answer
  std::string error;                 // else the error text (a prefix for read failures)
};

}  // namespace

TEST(ReadWrittenPdf, AnswersAndAlwaysDeletesTheFile) {
  const Row rows[] = {
      {"a small pdf", "%PDF-1.4\n%%EOF\n", std::nullopt, "%PDF-1.4\n%%EOF\n", ""},
      {"only the magic", "%PDF", std::nullopt, "%PDF", ""},
      {"empty file", "", std::nullopt, std::nullopt, "the webview wrote no PDF"},
      {"three bytes", "%PD", std::nullopt, std::nullopt, "the webview wrote no PDF"},
      {"not a pdf", "<html>", std::nullopt, std::nullopt, "the webview wrote no PDF"},
      {"lower case magic", "%pdf-1.4", std::nullopt, std::nullopt, "the webview wrote no PDF"},
      {"print failed", "%PDF-1.4", "the PDF couldn't be made", std::nullopt,
       "the PDF couldn't be made"},
      {"not on the main thread", std::nullopt, "not on the main thread", std::nullopt,
       "not on the main thread"},
      {"never written", std::nullopt, std::nullopt, std::nullopt, "the PDF wasn't written: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tavro_test::TempDir dir;
    const fs::path file = dir.path() / "tavro-1-1.pdf";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read back.
    if (row.content) std::ofstream(file, std::ios::binary) << *row.content;
    auto [tx, rx] = rt::channel<platform::PdfAnswer>(1);
    std::expected<void, std::string> prior;
    // An earlier error wins over the file: the "print failed" row has valid content and still
    // answers with the error.
    if (row.prior_error) prior = std::unexpected(*row.prior_error);
    shell::pdf::read_written_pdf(file, std::move(tx), std::move(prior));

    EXPECT_FALSE(fs::exists(file));
    // try_recv does not wait, so the answer must already be in the channel when read_written_pdf
    // returns.
    auto answer = rx.try_recv();
    ASSERT_TRUE(answer.has_value());
    if (row.bytes) {
      ASSERT_TRUE(std::holds_alternative<Bytes>(*answer));
      const auto& bytes = std::get<Bytes>(*answer);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), *row.bytes);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(*answer));
      const auto& text = std::get<std::string>(*answer);
      // A trailing ": " marks a prefix. What follows is the system's own text, so only its
      // presence is checked.
      if (row.error.ends_with(": ")) {
        EXPECT_TRUE(text.starts_with(row.error)) << text;
        EXPECT_GT(text.size(), row.error.size()) << "the system's message is missing";
      } else {
        EXPECT_EQ(text, row.error);
      }
    }
  }
}

TEST(ReadWrittenPdf, ARequestThatStoppedWaitingStillLosesTheFile) {
  tavro_test::TempDir dir;
  const fs::path file = dir.path() / "late.pdf";
  std::ofstream(file, std::ios::binary) << "%PDF-1.7";
  auto [tx, rx] = rt::channel<platform::PdfAnswer>(1);
  { auto gone = std::move(rx); }
  // The receiver was destroyed in the block above, so nobody can take the answer, yet the file
  // must still go.
  shell::pdf::read_written_pdf(file, std::move(tx), {});
  EXPECT_FALSE(fs::exists(file));
}

TEST(TempPdf, NamesFilesByProcessAndCounterInAPrivateFolder) {
  const std::string first = shell::pdf::next_pdf_name();
  const std::string second = shell::pdf::next_pdf_name();
  const std::string prefix = "tavro-" + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(first.starts_with(prefix) && first.ends_with(".pdf")) << first;
  EXPECT_NE(first, second);

  // Declared outside the block so that the folder can be looked up after its owner is gone.
  fs::path folder;
  {
    auto temp = shell::pdf::TempPdf::create(first);
    ASSERT_TRUE(temp.has_value()) << temp.error();
    folder = temp->folder();
    EXPECT_EQ(temp->path(), folder / first);
    // The mask drops the set-id and sticky bits, leaving 0700 to compare: access for the owner
    // alone.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    std::ofstream(temp->path()) << "%PDF";
    // Ownership moves along with the object, and the move itself must not delete the file.
    auto moved = std::move(*temp);
    EXPECT_TRUE(fs::exists(moved.path()));
  }
  // The end of the block destroys the owner, which removes the folder together with the file
  // inside it.
  EXPECT_FALSE(fs::exists(folder));
}
