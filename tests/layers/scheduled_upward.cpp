// A source of the scheduled work must not reach the monitors that register a runner with it:
// this include is not found.
#include "monitoring/run.hpp"

int layer_probe_scheduled_upward() {
  return 0;
}
