#pragma once

// Comparing a list of checks with the rows a table of cases states.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "checks.hpp"
#include "records/checks.hpp"

namespace tavro_mox::testing {

// The parts of a check a row states; a row without a category takes the table's own.
struct CheckRow {
  std::string id;
  records::Status status;
  std::int32_t weight;
  std::string detail;
  std::optional<records::Category> category = std::nullopt;
};

// The checks, in order, against the rows: id, status, weight, detail and category each; every
// check has a label. `category` is what rows without one expect.
inline void expect_check_rows(const std::vector<records::Check>& got,
                              const std::vector<CheckRow>& want,
                              std::optional<records::Category> category = std::nullopt) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    const std::optional<records::Category> expected =
        want[i].category ? want[i].category : category;
    ASSERT_TRUE(expected.has_value()) << "the row states no category";
    EXPECT_EQ(got[i].id, want[i].id);
    EXPECT_EQ(got[i].status, want[i].status);
    EXPECT_EQ(got[i].weight, want[i].weight);
    EXPECT_EQ(got[i].detail, want[i].detail);
    EXPECT_EQ(got[i].category, *expected);
    EXPECT_FALSE(got[i].label.empty());
  }
}

}  // namespace tavro_mox::testing
