// The fix agent's file access over a real project folder of 10,000 files (100 folders of 100,
// and one folder of 10,000): `resolve_in_project` of a path four folders deep, against one
// `stat` of the same path; `list_dir` of the folder of 10,000 entries (it stops reading after the
// 400 entries its reply counts), against reading the whole folder with readdir. Prints the median
// of each, its ratio to the reference, and the goals (the check under 50 µs, the listing under
// 20 ms).

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixes/file_tools.hpp"
#include "fixes/pending_writes.hpp"
#include "fixes/sandbox.hpp"
#include "tavro/event.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace fixes = tavro_mox::fixes;
using Clock = std::chrono::steady_clock;

// The median time of one call of `work`, in microseconds, over `rounds` rounds of `calls` calls.
double median_us(int rounds, int calls, const std::function<void()>& work) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) work();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count()
                    / calls);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  if (FILE* f = std::fopen(file.c_str(), "w")) {
    std::fclose(f);
  } else {
    throw std::runtime_error("cannot create " + file.string());
  }
}

}  // namespace

int main() {
  const tavro_test::TempDir tmp;
  const fs::path root = tmp / "project";
  for (int d = 0; d < 100; ++d) {
    for (int f = 0; f < 100; ++f) {
      touch(root / "src" / fmt::format("module-{}", d) / "parts" / fmt::format("file-{}.js", f));
    }
  }
  for (int f = 0; f < 10000; ++f) touch(root / "assets" / fmt::format("image-{}.png", f));

  const std::string path = "src/module-57/parts/file-42.js";
  const std::string full = (root / path).string();
  const double check = median_us(15, 2000, [&] {
    if (!fixes::resolve_in_project(root.string(), path)) throw std::runtime_error("refused");
  });
  const double stat_ref = median_us(15, 2000, [&] {
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) throw std::runtime_error("no stat");
  });

  auto bus = tavro::event::EventBus::with_batch_window({});
  fixes::PendingWrites pending;
  const fixes::FsContext context{root.string(), bus, pending, false, fixes::kAnswerWait};
  const tavro_ai::Json args{{"path", "assets"}};
  const double listing = median_us(15, 3, [&] {
    if (fixes::list_dir(context, args).empty()) throw std::runtime_error("empty listing");
  });
  const std::string folder = (root / "assets").string();
  const double readdir_ref = median_us(15, 3, [&] {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) throw std::runtime_error("no folder");
    std::size_t n = 0;
    while (::readdir(dir) != nullptr) ++n;
    ::closedir(dir);
    if (n < 10000) throw std::runtime_error("short folder");
  });

  fmt::print("fix agent's file access, project folder of 20,000 files\n");
  fmt::print(
      "  sandbox check of {}: median {:.1f} µs, one stat {:.1f} µs: {:.1f}x "
      "(goal under 50 µs)\n",
      path, check, stat_ref, check / stat_ref);
  fmt::print(
      "  list_dir of a folder of 10,000 entries: median {:.2f} ms, readdir {:.2f} ms: "
      "{:.1f}x (goal under 20 ms)\n",
      listing / 1000, readdir_ref / 1000, listing / readdir_ref);
}
