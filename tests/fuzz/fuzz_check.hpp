#pragma once

// The fuzz targets' assertion: a broken property ends the run, so libFuzzer keeps the input.

#include <cstdlib>

namespace tavro_mox::fuzzing {

inline void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace tavro_mox::fuzzing
