#pragma once

// A real project folder for the fix agent's suites, in a private temporary folder beside an
// "outside" folder it must never reach: files in nested folders, names with spaces and
// non-ASCII letters, a link inside, links to the outside and to a device, a dangling link, a
// FIFO, a file nobody may read, an executable script, a binary file and one past the read limit.
// Events go to a bus whose page subscriber the suites read.

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixes/pending_writes.hpp"
#include "records/fix.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/event.hpp"
#include "tavro_test/eventually.hpp"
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
    return {root.string(),
            bus,
            pending,
            confirm,
            fixes::kAnswerWait,
            tavro::files::Staging("mox", tmp / "notes")};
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
  // The requests sent since the last call, once there are `count` of them (the registry holds
  // a write a moment before its request is sent).
  std::vector<records::WriteRequest> asked(std::size_t count) {
    std::vector<records::WriteRequest> out;
    (void)tavro::test::eventually([&] {
      for (auto& request : requests()) out.push_back(std::move(request));
      return out.size() >= count;
    });
    return out;
  }
  std::vector<records::FixMessage> lines() { return taken<records::FixMessage>("ai:fix"); }
  // The lines, and the requests said to be closed, sent since the last call.
  std::pair<std::vector<records::FixMessage>, std::vector<records::WriteClosed>>
  lines_and_closed() {
    std::pair<std::vector<records::FixMessage>, std::vector<records::WriteClosed>> out;
    for (const auto& event : events->take()) {
      if (*event.name == "ai:fix") {
        out.first.push_back(
            tavro::codec::msgpack::read<records::FixMessage>(*event.payload).value());
      } else if (*event.name == "ai:confirm:closed") {
        out.second.push_back(
            tavro::codec::msgpack::read<records::WriteClosed>(*event.payload).value());
      }
    }
    return out;
  }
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

// The permission bits of every file created in a folder, each looked at the moment the folder
// says it appeared (inotify), until `stop`.
class InotifyModes {
 public:
  explicit InotifyModes(const fs::path& folder)
      : fd_(::inotify_init1(IN_CLOEXEC)), folder_(folder) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
    watcher_ = std::thread([this] {
      std::array<char, 4096> buffer{};
      for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) == 0) {
          if (stopping_) return;
          continue;
        }
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        for (ssize_t at = 0; n > 0 && at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
          if (event->len > 0) {
            struct stat st {};
            if (::stat((folder_ / event->name).c_str(), &st) == 0)
              modes_.push_back(st.st_mode & 07777);
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
    });
  }
  InotifyModes(const InotifyModes&) = delete;
  InotifyModes& operator=(const InotifyModes&) = delete;
  ~InotifyModes() {
    if (watcher_.joinable()) (void)stop();
  }

  std::vector<mode_t> stop() {
    stopping_ = true;
    watcher_.join();
    ::close(fd_);
    return modes_;
  }

 private:
  int fd_;
  fs::path folder_;
  std::atomic<bool> stopping_ = false;
  std::vector<mode_t> modes_;
  std::thread watcher_;
};

// Whether this process may read a file without read permission (root may).
inline bool ignores_permissions() {
  return ::geteuid() == 0;
}

}  // namespace tavro_mox::testing
