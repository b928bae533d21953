#pragma once

// A real project folder for the fix agent's suites, in a private temporary folder beside an
// "outside" folder it must never reach: files in nested folders, names with spaces and
// non-ASCII letters, a link inside, links to the outside and to a device, a dangling link, a
// FIFO, a file nobody may read, an executable script, a binary file and one past the read limit.
// Events go to a bus whose page subscriber the suites read.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixes/pending_writes.hpp"
#include "records/fix.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/event.hpp"
#include "tavro_test/temp_dir.hpp"

namespace tavro_mox::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files of the folder and below it, relative, sorted (links not followed).
inline std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    out.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Project {
 public:
  Project() {
    tmp.write("outside/secret.txt", "top secret");
    tmp.write("project/index.html", "<title>Old</title>");
    tmp.write("project/src/app.js", "console.log(1);");
    tmp.write("project/docs/Read me.md", "# Spaces");
    tmp.write("project/docs/caf\u00e9 \u00fcber.txt", "cr\u00e8me");
    tmp.write("project/nested/a/b/deep.txt", "deep");
    tmp.write("project/run.sh", "#!/bin/sh\necho hi\n");
    fs::permissions(root / "run.sh", fs::perms(0755));
    tmp.write("project/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    tmp.write("project/big.txt", std::string(300001, 'x'));
    tmp.write("project/locked.txt", "locked");
    fs::permissions(root / "locked.txt", fs::perms::none);
    fs::create_directory_symlink(tmp / "outside", root / "out");
    fs::create_symlink(tmp / "outside/secret.txt", root / "out-file");
    fs::create_symlink("/dev/zero", root / "zero");
    fs::create_directory_symlink("src", root / "in");
    fs::create_symlink("nowhere", root / "dangling");
    ::mkfifo((root / "pipe").c_str(), 0644);
  }

  fixes::FsContext context(bool confirm = false) const {
    return {root.string(), bus, pending, confirm, fixes::kAnswerWait};
  }

  // The payloads sent on `channel` since the last call (those of other channels are dropped).
  template <class T>
  std::vector<T> taken(std::string_view channel) {
    std::vector<T> out;
    for (const auto& event : events->take()) {
      if (*event.name != channel) continue;
      out.push_back(tavro::codec::msgpack::read<T>(*event.payload).value());
    }
    return out;
  }
  std::vector<records::FixMessage> lines() { return taken<records::FixMessage>("ai:fix"); }
  std::vector<records::WriteRequest> requests() {
    return taken<records::WriteRequest>("ai:confirm");
  }

  tavro_test::TempDir tmp;
  fs::path root = tmp / "project";
  fs::path outside = tmp / "outside";
  tavro::event::EventBus bus = tavro::event::EventBus::with_batch_window({});
  std::shared_ptr<tavro::event::Subscriber> events = bus.subscriber("page");
  fixes::PendingWrites pending;
};

// Whether this process may read a file without read permission (root may).
inline bool ignores_permissions() {
  return ::geteuid() == 0;
}

}  // namespace tavro_mox::testing
