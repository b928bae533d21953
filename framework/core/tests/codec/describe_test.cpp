// What a description adds besides keys and options: an enumeration written under the names its
// case rule makes, and a record that defaults as a whole.

#include "tavro/codec/describe.hpp"

#include <gtest/gtest.h>

#include "tavro/codec/json.hpp"

namespace {

enum class Seen { Cited, SeenNotCited, NotSeen };
constexpr auto describe(tavro::codec::type_t<Seen>) {
  using namespace tavro::codec;
  return enumeration<Seen>("Seen", snake_case, variant("Cited", "Cited."), "SeenNotCited",
                           "NotSeen");
}

struct Plan {
  std::string model = "jev-latest";
  std::int32_t pages = 7;
  std::string own = "x";
};
inline std::string own_default() {
  return "own";
}
constexpr auto describe(tavro::codec::type_t<Plan>) {
  using namespace tavro::codec;
  return record<Plan>("Plan", field<&Plan::model>("model"), field<&Plan::pages>("pages"),
                      field<&Plan::own>("own", default_from<&own_default>))
      .record_default()
      .in("app::plans")
      .doc("A plan.");
}

TEST(Describe, SnakeCasedVariantsAreWrittenAndReadUnderTheirWireNames) {
  using tavro::codec::wire_names;
  EXPECT_EQ(wire_names<Seen>[0], "cited");
  EXPECT_EQ(wire_names<Seen>[1], "seen_not_cited");
  EXPECT_EQ(wire_names<Seen>[2], "not_seen");
  EXPECT_EQ(tavro::codec::json::to_string(Seen::SeenNotCited), "\"seen_not_cited\"");
  EXPECT_EQ(tavro::codec::json::read<Seen>("\"not_seen\"").value(), Seen::NotSeen);
  EXPECT_FALSE(tavro::codec::json::read<Seen>("\"NotSeen\""));
  EXPECT_EQ(tavro::codec::descriptor<Seen>.variants[0].documentation, "Cited.");
}

TEST(Describe, ARecordDefaultFillsMissingFieldsFromTheDefaultRecordAndFieldDefaultsWin) {
  const auto plan = tavro::codec::json::read<Plan>(R"({"pages":3})");
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->model, "jev-latest");  // the record's own default, not the empty text
  EXPECT_EQ(plan->pages, 3);
  EXPECT_EQ(plan->own, "own");  // the field's default, not the record's "x"
  EXPECT_EQ(tavro::codec::json::read<Plan>("[]").value().pages, 7);

  constexpr auto& d = tavro::codec::descriptor<Plan>;
  static_assert(d.defaults_whole);
  static_assert(!tavro::codec::field_at<Plan, 0>::own_default);
  static_assert(tavro::codec::field_at<Plan, 2>::own_default);
  EXPECT_EQ(d.module_path, "app::plans");
  EXPECT_EQ(d.documentation, "A plan.");
}

}  // namespace
