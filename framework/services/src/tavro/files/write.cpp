/*
 * Fills a temporary file beside the target and renames it into place as the last step; any failure
 * after its creation ends in deleting it.
 */
#include "tavro/files/write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tavro::files {

bool write_whole_file(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
  // Staying in the target's folder keeps the rename within one directory. `mkostemp` overwrites
  // the six X characters, so `temp` then holds the real name.
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    done += static_cast<std::size_t>(n);
  }
  // The call stands before `&& ok` so that it runs even after a failed write; `close` below
  // depends on this to release the descriptor.
  ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace tavro::files
