/*
 * Makes a private folder for one PDF and ties its lifetime to a movable value. A non-empty
 * `folder_` marks ownership: `create` sets it, moves hand it over, and `remove` acts only while it
 * is set.
 */
#include "tavro/shell/pdf/temp_file.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace tavro::shell::pdf {

std::string next_pdf_name() {
  static std::atomic<std::uint64_t> counter{0};
  // `fetch_add` returns the old count, so the first name ends in "-1.pdf".
  return fmt::format("tavro-{}-{}.pdf", ::getpid(), counter.fetch_add(1) + 1);
}

std::expected<TempPdf, std::string> TempPdf::create(std::string name) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "tavro-pdf-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so `pattern` holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::strerror(errno));
  std::filesystem::path folder(pattern);
  auto path = folder / name;
  return TempPdf(std::move(folder), std::move(path));
}

// Emptying the source keeps its destructor from deleting the folder that now belongs here.
TempPdf::TempPdf(TempPdf&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), path_(std::exchange(other.path_, {})) {}

TempPdf& TempPdf::operator=(TempPdf&& other) noexcept {
  if (this != &other) {
    // Deletes the folder held so far, which nothing would remove once its path is overwritten.
    remove();
    folder_ = std::exchange(other.folder_, {});
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempPdf::~TempPdf() {
  remove();
}

void TempPdf::remove() noexcept {
  if (folder_.empty()) return;
  std::error_code ignored;
  // The file goes first, because a folder can only be removed when empty.
  std::filesystem::remove(path_, ignored);
  // Only the folder itself: whatever else appeared in it is left for the user to see.
  std::filesystem::remove(folder_, ignored);
  folder_.clear();
  path_.clear();
}

}  // namespace tavro::shell::pdf
