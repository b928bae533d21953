#pragma once

// An open file descriptor, closed with its owner.

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace tavro::platform {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }

  // Closes now and reports a failed close (a delayed write error on some file systems).
  std::error_code close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? std::error_code() : std::error_code(errno, std::system_category());
  }

 private:
  int fd_;
};

}  // namespace tavro::platform
