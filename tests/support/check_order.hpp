#pragma once

// Every check the page analyser may build, in the order it builds them: the ids of the
// catalogue's page checks (the network and PageSpeed checks of the audit follow these).

#include <array>
#include <string_view>

#include "records/catalogue.hpp"

namespace tavro_mox::testing {

inline constexpr auto kAnalyserCheckOrder = [] {
  std::array<std::string_view, records::kPageChecks.size()> ids{};
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = records::kPageChecks[i].id;
  return ids;
}();

}  // namespace tavro_mox::testing
