#include "reports/rendered.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "tavro/platform/fd.hpp"
#include "tavro/platform/files.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::reports {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

std::string errno_text() {
  return std::error_code(errno, std::system_category()).message();
}

system_clock::time_point modified_at(const struct stat& info) {
  const auto since_epoch =
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch));
}

struct ClosesDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The reports folder, created when missing and opened as a folder; a symbolic link in its place
// is refused with the sentence for the user, never followed.
std::expected<tavro::platform::Fd, std::string> open_reports_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text());
  tavro::platform::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  const int error = errno;
  // A link in its place fails the open (ELOOP or ENOTDIR, by the system); its own status says so.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    return std::unexpected(fmt::format(
        "{} is a symbolic link, not a folder of the app's own; remove the link and open the "
        "report again.",
        tavro::text::utf8_lossy(folder.native())));
  }
  errno = error;
  return std::unexpected(errno_text());
}

}  // namespace

std::string report_file_name(system_clock::time_point now, int nth) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  const std::int64_t whole = seconds.count() > 0 ? seconds.count() : 0;
  if (nth <= 1) return fmt::format("report-{}.html", whole);
  return fmt::format("report-{}-{}.html", whole, nth);
}

void sweep_reports(int folder, system_clock::time_point now) {
  const system_clock::time_point cutoff = now - kReportLifetime;
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  const std::unique_ptr<DIR, ClosesDir> entries(::fdopendir(listing));
  if (!entries) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // The entry itself: an old link goes, whatever it points at, and its target stays.
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) continue;
    if (modified_at(info) < cutoff) (void)::unlinkat(folder, entry->d_name, 0);
  }
}

std::expected<std::string, std::string> write_and_open(const RenderServices& services,
                                                       std::string_view html) {
  std::error_code ec;
  // A data directory that cannot be made shows up as the reports folder's own failure below.
  fs::create_directories(services.data_dir, ec);
  const fs::path folder = services.data_dir / kReportsFolder;
  auto dir = open_reports_folder(folder);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // Owner-only, also when the folder was there with other permissions; a failure is not fatal.
  (void)::fchmod(dir->get(), 0700);

  const system_clock::time_point now = services.now();
  sweep_reports(dir->get(), now);

  for (int nth = 1; nth <= kReportsPerSecond; ++nth) {
    const std::string name = report_file_name(now, nth);
    auto written = tavro::platform::write_new_file_at(dir->get(), name, html, ".report.tmp-", 0600);
    if (!written && written.error() == std::errc::file_exists) continue;
    if (!written) return std::unexpected(written.error().message());
    const fs::path file = folder / name;
    std::string path = tavro::text::utf8_lossy(file.native());
    if (auto launched = services.launch(file); !launched) {
      return std::unexpected(std::move(launched.error()));
    }
    return path;
  }
  return std::unexpected(fmt::format(
      "{} reports were opened within one second; wait a moment and open the report again.",
      kReportsPerSecond));
}

tavro::rt::Task<std::expected<std::string, std::string>> open_report(RenderServices services,
                                                                     std::string html) {
  auto work = [services = std::move(services), html = std::move(html)] {
    return write_and_open(services, html);
  };
  co_return co_await tavro::rt::blocking(std::move(work));
}

}  // namespace tavro_mox::reports
