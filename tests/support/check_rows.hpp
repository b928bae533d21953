#pragma once

// Comparing a list of checks with the rows a table of cases states.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "records/checks.hpp"

namespace tavro_mox::testing {

// The parts of a check a row states; an empty category takes the table's own.
struct CheckRow {
  std::string id;
  std::string status;
  std::int32_t weight;
  std::string detail;
  std::string category = {};
};

// The checks, in order, against the rows: id, status, weight, detail and category each; every
// check has a label. `category` is what rows without one expect.
inline void expect_check_rows(const std::vector<records::Check>& got,
                              const std::vector<CheckRow>& want, std::string_view category = {}) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(got[i].id, want[i].id);
    EXPECT_EQ(got[i].status, want[i].status);
    EXPECT_EQ(got[i].weight, want[i].weight);
    EXPECT_EQ(got[i].detail, want[i].detail);
    EXPECT_EQ(got[i].category, want[i].category.empty() ? category : want[i].category);
    EXPECT_FALSE(got[i].label.empty());
  }
}

}  // namespace tavro_mox::testing

namespace tavro_mox::records {
// Readable failure output for checks (found by GoogleTest through argument-dependent lookup).
inline void PrintTo(const Check& c, std::ostream* os) {
  *os << "{" << c.id << " | " << c.label << " | " << c.status << " | " << c.detail << " | "
      << c.category << " | " << c.weight << "}";
}
}  // namespace tavro_mox::records
