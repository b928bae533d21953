#pragma once

// Opening a link or a file with the user's default application: the desktop's `xdg-open` with
// the target as its one argument (never through a shell), its standard streams on the null
// device, waited for. `open_external` blocks:
// call it from the blocking pool. `Opener` is the same as a service the page's "/__sys/shell.open"
// awaits, so that it can be replaced where nothing may be launched.

#include <expected>
#include <string>
#include <string_view>

#include "tavro/rt/executor.hpp"

namespace tavro::platform {

// Fails with the system's error text when the launcher cannot be started, and with "Launcher {}
// failed with {}" (the launcher, how it ended) when it ends unsuccessfully.
std::expected<void, std::string> open_external(std::string_view target);

class Opener {
 public:
  virtual ~Opener() = default;
  virtual rt::Task<std::expected<void, std::string>> open(std::string target) = 0;
};

// `open_external` on the blocking pool of the awaiting task's runtime.
class SystemOpener final : public Opener {
 public:
  rt::Task<std::expected<void, std::string>> open(std::string target) override;
};

}  // namespace tavro::platform
