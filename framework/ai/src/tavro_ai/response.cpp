/*
 * Orders a citation list by start before storing it, then moves the whole response out uncopied.
 */
#include "tavro_ai/response.hpp"

#include <algorithm>

namespace tavro_ai {

Response Response::citing(std::vector<Citation> list) && {
  std::stable_sort(list.begin(), list.end(),
                   [](const Citation& a, const Citation& b) { return a.start < b.start; });
  citations = std::move(list);
  return std::move(*this);
}

}  // namespace tavro_ai
