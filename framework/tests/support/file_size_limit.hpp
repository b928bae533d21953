#pragma once

// A full disk for the length of a test: files written from here on may hold at most `bytes`
// (RLIMIT_FSIZE, with SIGXFSZ ignored, so that a write past the limit fails with EFBIG as a write
// to a full disk fails), until the guard goes. It holds for every thread of the process.

#include <sys/resource.h>

#include <csignal>

namespace tavro::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

}  // namespace tavro::test
