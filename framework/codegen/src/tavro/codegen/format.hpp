#pragma once

// The bindings' own type mapping (`TavroFormat`) and the widening shapes.
//
// Before any TypeScript is written, every description is made to match what the MessagePack
// encoder actually sends: variant names take their wire case, skipped fields and variants go,
// the JSON library's dynamic value becomes the generated `JsonValue`, and integers of 64 bits or
// more follow the bigint policy: the bare name `bigint` when it is on, `number` when it is off
// (floats are always `number`). With the policy on, a `Shape` tells the page's runtime where in a
// result or payload such integers sit, so that it can widen them.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavro/types/type.hpp"

namespace tavro::codegen {

// The JSON library's dynamic value, as tavro/types/describe.hpp registers it.
inline constexpr std::string_view kJsonValueName = "json";
inline constexpr std::string_view kJsonModule = "nlohmann";

class TavroFormat {
 public:
  explicit TavroFormat(bool bigint) : bigint_(bigint) {}

  // The mapping of one type, read against `types` (which it does not change).
  [[nodiscard]] std::expected<types::Type, std::string> map_type(const types::Collection& types,
                                                                 const types::Type& type) const;
  // The collection with every named type's definition mapped; the JSON value's entry is gone.
  [[nodiscard]] std::expected<types::Collection, std::string> map_types(
      const types::Collection& types) const;

  [[nodiscard]] bool bigint() const { return bigint_; }

 private:
  bool bigint_;
};

// Where wide integers sit inside a value: at this place (leaf), in every element of an array, or
// under some members (field names, variant names, tuple positions, "*" for every map value).
struct Shape {
  struct Leaf {
    friend bool operator==(const Leaf&, const Leaf&) = default;
  };
  struct Each;
  struct Members;
  std::variant<Leaf, types::Box<Each>, types::Box<Members>> kind;
  friend bool operator==(const Shape&, const Shape&) = default;
};
struct Shape::Each {
  Shape element;
  friend bool operator==(const Each&, const Each&) = default;
};
struct Shape::Members {
  std::map<std::string, Shape> members;  // rendered in this (byte) order
  friend bool operator==(const Members&, const Members&) = default;
};

Shape leaf();
Shape each(Shape element);
Shape members(std::map<std::string, Shape> entries);

using Bindings = std::map<std::string, std::optional<Shape>, std::less<>>;

// The shape of a mapped type, or none where nothing needs widening. `bindings` gives the shapes
// of bound generic parameters, `visiting` the named types being walked (recursion stops there).
std::optional<Shape> shape_of(const types::Type& type, const types::Collection& types,
                              const Bindings& bindings, std::vector<std::string>& visiting);
inline std::optional<Shape> shape_of(const types::Type& type, const types::Collection& types) {
  std::vector<std::string> visiting;
  return shape_of(type, types, {}, visiting);
}

// Both shapes' members when both have members (a key in both merged again); otherwise `first`.
Shape merge_shape(Shape first, Shape second);
// "1", "[" inner "]", or "{ " "key": shape, … " }" with JSON-quoted keys in byte order.
std::string render_shape(const Shape& shape);

}  // namespace tavro::codegen
