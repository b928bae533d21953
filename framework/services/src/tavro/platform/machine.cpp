/*
 * Takes the machine field of `uname`, treating an empty field like a failed call.
 */
#include "tavro/platform/machine.hpp"

#include <sys/utsname.h>

namespace tavro::platform {

std::string machine_architecture() {
  struct utsname u {};
  if (::uname(&u) != 0 || u.machine[0] == '\0') return "unknown";
  return u.machine;
}

}  // namespace tavro::platform
