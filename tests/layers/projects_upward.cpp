// A source of the projects table's owner must not reach the application above it: this include
// is not found.
#include "app/projects.hpp"

int layer_probe_projects_upward() {
  return 0;
}
