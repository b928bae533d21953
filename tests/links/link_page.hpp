#pragma once

// An eligible page of the planner's view, made from what a test cares about.

#include <string>
#include <utility>

#include "links/candidates.hpp"

namespace tavro_mox::links::fixtures {

inline LinkPage page(std::string url, std::string title, std::string text = "",
                     std::string h1 = "") {
  LinkPage p;
  p.url = std::move(url);
  p.title = std::move(title);
  p.h1 = std::move(h1);
  p.text = std::move(text);
  p.eligible = true;
  return p;
}

}  // namespace tavro_mox::links::fixtures
