// A source of the page layer may use the web layer below it.
#include "page/extract.hpp"
#include "web/url/url.hpp"

int layer_probe_downward() {
  return 0;
}
