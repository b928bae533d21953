#pragma once

// The machine's load as benches print it beside their figures: the 1, 5 and 15 minute load
// averages of /proc/loadavg, or "unknown" where it cannot be read.

#include <cstdio>
#include <string>

namespace tavro_mox::testing {

inline std::string machine_load() {
  std::string load = "unknown";
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    double one = 0;
    double five = 0;
    double fifteen = 0;
    if (std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen) == 3) {
      char text[64];
      std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
      load = text;
    }
    std::fclose(f);
  }
  return load;
}

}  // namespace tavro_mox::testing
