#include "reports/rendered.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "tavro/platform/files.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::reports {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

system_clock::time_point modified_at(const struct stat& info) {
  const auto since_epoch =
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch));
}

}  // namespace

std::string report_file_name(system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  const std::int64_t whole = seconds.count() > 0 ? seconds.count() : 0;
  return fmt::format("report-{}.html", whole);
}

void sweep_reports(const fs::path& folder, system_clock::time_point now) {
  const system_clock::time_point cutoff = now - kReportLifetime;
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : entries) {
    struct stat info {};
    // The entry itself: an old link goes, whatever it points at, and its target stays.
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) continue;
    if (modified_at(info) < cutoff) (void)::unlink(entry.path().c_str());
  }
}

std::expected<std::string, std::string> write_and_open(const RenderServices& services,
                                                       std::string_view html) {
  std::error_code ec;
  // A data directory that cannot be made shows up as the reports folder's own failure below.
  fs::create_directories(services.data_dir, ec);
  const fs::path folder = services.data_dir / kReportsFolder;
  ec.clear();
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  // Owner-only, also when the folder was there with other permissions; a failure is not fatal.
  (void)::chmod(folder.c_str(), 0700);

  const system_clock::time_point now = services.now();
  sweep_reports(folder, now);

  const fs::path file = folder / report_file_name(now);
  if (auto written = tavro::platform::write_file_atomically(file, html, ".report.tmp-", 0600);
      !written) {
    return std::unexpected(written.error().message());
  }
  std::string path = tavro::text::utf8_lossy(file.native());
  if (auto launched = services.launch(file); !launched) {
    return std::unexpected(std::move(launched.error()));
  }
  return path;
}

tavro::rt::Task<std::expected<std::string, std::string>> open_report(RenderServices services,
                                                                     std::string html) {
  auto work = [services = std::move(services), html = std::move(html)] {
    return write_and_open(services, html);
  };
  co_return co_await tavro::rt::blocking(std::move(work));
}

}  // namespace tavro_mox::reports
