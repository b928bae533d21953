/*
 * Pairs plain structs with constexpr `describe` functions that tie members to their encoded names
 * and reading options. The codec can find each function by argument-dependent lookup through
 * `type_t<T>`, so it belongs in the same namespace as its type. `Doc` is the root and reaches the
 * other types through its fields. Equality compares all members, so one missing from its
 * description would be compared but not encoded.
 */
#pragma once

// The nested record the codec fuzz targets read: one field of every kind, a list of nested
// records and a recursive field.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tavro/codec/describe.hpp"

namespace fuzz_records {

enum class Mode { live, index, cached };
constexpr auto describe(tavro::codec::type_t<Mode>) {
  // The names carry no enumerator values, so they must stay in declaration order.
  return tavro::codec::enumeration<Mode>("Mode", "live", "index", "cached");
}

struct Node {
  std::string label;
  // A vector may hold the still incomplete `Node` since C++17, so the tree nests without pointers.
  std::vector<Node> children;
  friend bool operator==(const Node&, const Node&) = default;
};
constexpr auto describe(tavro::codec::type_t<Node>) {
  using namespace tavro::codec;
  return record<Node>("Node", field<&Node::label>("label", defaulted),
                      field<&Node::children>("children", defaulted));
}

struct Check {
  std::string id;
  std::int32_t weight = 0;
  double score = 0;
  std::optional<std::string> note;
  friend bool operator==(const Check&, const Check&) = default;
};
constexpr auto describe(tavro::codec::type_t<Check>) {
  using namespace tavro::codec;
  return record<Check>("Check", field<&Check::id>("id"), field<&Check::weight>("weight"),
                       field<&Check::score>("score", null_as_default), field<&Check::note>("note"));
}

struct Doc {
  std::string url;
  bool ok = false;
  std::uint8_t small = 0;
  std::int16_t i16 = 0;
  std::uint16_t status = 0;
  std::int32_t score = 0;
  std::uint32_t elapsed = 0;
  std::int64_t id = 0;
  std::uint64_t big = 0;
  double ratio = 0;
  std::optional<std::int64_t> maybe;
  std::vector<std::string> tags;
  std::map<std::string, std::int32_t> counts;
  std::vector<Check> checks;
  Mode mode = Mode::live;
  Node tree;
  // A NaN in `ratio` or in a check's `score` would make a record unequal even to itself.
  friend bool operator==(const Doc&, const Doc&) = default;
};
constexpr auto describe(tavro::codec::type_t<Doc>) {
  using namespace tavro::codec;
  // Together with `Check`, the fields cover every combination of the two options: neither, each
  // alone, and both on `ratio`.
  return record<Doc>(
      "Doc", field<&Doc::url>("url"), field<&Doc::ok>("ok"), field<&Doc::small>("small", defaulted),
      field<&Doc::i16>("i16", defaulted), field<&Doc::status>("status"),
      field<&Doc::score>("score"), field<&Doc::elapsed>("elapsed", defaulted),
      field<&Doc::id>("id", defaulted), field<&Doc::big>("big", defaulted),
      field<&Doc::ratio>("ratio", defaulted, null_as_default), field<&Doc::maybe>("maybe"),
      field<&Doc::tags>("tags", defaulted), field<&Doc::counts>("counts", defaulted),
      field<&Doc::checks>("checks", defaulted), field<&Doc::mode>("mode", defaulted),
      field<&Doc::tree>("tree", defaulted));
}

}  // namespace fuzz_records
