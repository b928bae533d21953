#pragma once

// JSON Schema (2020-12) from type descriptions: what an agent reads of a command's arguments and
// result. The conversion never fails; what it cannot describe becomes {}, which takes any JSON.
// Named types become definitions under "$defs", made once per collector and referred to with
// "$ref", so a recursive type refers to itself.

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/types/type.hpp"

namespace tavro::mcp::schema {

using Json = nlohmann::json;

// The definitions of one schema being built.
struct Collector {
  explicit Collector(const types::Collection& types, bool nullable_required = false)
      : types(&types), nullable_required(nullable_required) {}

  const types::Collection* types;
  // Result schemas keep nullable record fields required; argument schemas do not.
  bool nullable_required = false;
  std::vector<std::string> building;  // names whose definition is being made right now
  std::map<std::string, Json> defs;   // by bare type name, in byte order
};

// Generic parameter names and the types bound to them.
using Bindings = std::vector<std::pair<std::string, types::Type>>;

[[nodiscard]] Json json_schema(const types::Type& type, Collector& collector,
                               const Bindings& bindings = {});

// The schema with "$defs" holding every definition made, when there is one and the schema is
// an object.
[[nodiscard]] Json with_defs(Json schema, const Collector& collector);

// The schema documented: the lines of `doc` each less one leading blank, trimmed as a whole;
// nothing for an empty text. A "$ref" or a schema that is not an object is wrapped in "allOf".
[[nodiscard]] Json describe(Json schema, std::string_view doc);

}  // namespace tavro::mcp::schema
