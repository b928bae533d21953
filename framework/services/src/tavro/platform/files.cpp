/*
 * Writes whole files by way of a temporary name and reads files into strings. Both writers fill an
 * exclusively created temporary file, then sync, close and publish it in that order, each step
 * running only while no error is held, except the close, which always runs. They differ in
 * publishing: one renames over the target, the other links and refuses an existing name.
 */
#include "tavro/platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "tavro/platform/fd.hpp"
#include "tavro/security.hpp"

namespace tavro::platform {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// A write may take only part of the bytes, so the written prefix is dropped and the loop goes on;
// EINTR retries with nothing lost.
std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view bytes,
                                                           std::string_view temp_prefix,
                                                           mode_t mode) {
  // Sharing the target's folder keeps both names on one file system, which rename requires.
  const std::filesystem::path temp =
      target.parent_path() / (std::string(temp_prefix) + security::random_token().substr(0, 16));
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  // Returns before the unlink below, so a file already holding this name (EEXIST) is left alone.
  if (fd.get() < 0) return std::unexpected(last_error());
  std::error_code ec = write_all(fd.get(), bytes);
  if (!ec && ::fsync(fd.get()) != 0) ec = last_error();
  // Closes even after a failure, but the first error wins.
  if (const auto closed = fd.close(); !ec) ec = closed;
  if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) ec = last_error();
  if (ec) {
    ::unlink(temp.c_str());
    return std::unexpected(ec);
  }
  return {};
}

std::expected<void, std::error_code> write_new_file_at(int folder, const std::string& name,
                                                       std::string_view bytes,
                                                       std::string_view temp_prefix, mode_t mode) {
  const std::string temp = std::string(temp_prefix) + security::random_token().substr(0, 16);
  Fd fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(last_error());
  std::error_code ec = write_all(fd.get(), bytes);
  if (!ec && ::fsync(fd.get()) != 0) ec = last_error();
  if (const auto closed = fd.close(); !ec) ec = closed;
  // A hard link, unlike a rename, never replaces what is at the name.
  if (!ec && ::linkat(folder, temp.c_str(), folder, name.c_str(), 0) != 0) ec = last_error();
  ::unlinkat(folder, temp.c_str(), 0);
  // `ec` was taken before the unlink, whose own result is ignored; after a successful link the
  // data lives on under `name`.
  if (ec) return std::unexpected(ec);
  return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  // One below npos, because `limit` + 1 would wrap to 0 at npos and read nothing.
  return read_file_up_to(path, std::string::npos - 1);
}

std::expected<std::string, std::error_code> read_file_up_to(const std::filesystem::path& path,
                                                            std::size_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  std::string out;
  char chunk[65536];
  for (;;) {
    // With a limit of 100000, full reads ask for 65536, then 34465, then 0, returning 100001
    // bytes.
    const std::size_t wanted = std::min(sizeof chunk, limit + 1 - out.size());
    if (wanted == 0) return out;
    const ssize_t n = ::read(fd.get(), chunk, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace tavro::platform
