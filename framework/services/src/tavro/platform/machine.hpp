#pragma once

// The machine the program runs on, as the diagnostics report and the updater's platform key
// name it.

#include <string>

namespace tavro::platform {

// The processor architecture's name as the kernel gives it ("x86_64", "aarch64"); "unknown" when
// the kernel does not say.
[[nodiscard]] std::string machine_architecture();

}  // namespace tavro::platform
