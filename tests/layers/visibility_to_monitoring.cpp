// A source of visibility must not reach the monitors beside it (the two hand their runners to
// the scheduled work): this include is not found.
#include "monitoring/run.hpp"

int layer_probe_visibility_to_monitoring() {
  return 0;
}
