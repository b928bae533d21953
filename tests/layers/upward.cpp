// A source of the page layer must not reach the audit layer above it: this include is not found.
#include "audit/driver.hpp"

int layer_probe_upward() {
  return 0;
}
