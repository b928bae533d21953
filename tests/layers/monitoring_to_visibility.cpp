// A source of the monitors must not reach visibility beside it (the two hand their runners to
// the scheduled work): this include is not found.
#include "visibility/due.hpp"

int layer_probe_monitoring_to_visibility() {
  return 0;
}
