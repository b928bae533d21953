#pragma once

// The URI template under which a client reads a command that only reads, without calling it:
// "app://NAME/{required}{?optional,…}", one variable per plain argument or per property of an
// object argument.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tavro::mcp {

enum class VarKind { text, integer, non_negative, number, boolean, choice };

// One variable of a template.
struct Var {
  std::string name;
  std::size_t argument = 0;          // the command argument it feeds
  std::optional<std::string> field;  // the property inside an object argument; none: the whole
  VarKind kind = VarKind::text;
  std::vector<std::string> choices;  // the words of a choice
  bool nullable = false;
  bool required = false;
  friend bool operator==(const Var&, const Var&) = default;
};

// How one command argument is made of the variables.
enum class ArgShape { whole, object, optional_object };

struct Template {
  std::string text;
  std::vector<Var> vars;
  std::vector<ArgShape> shapes;  // one per command argument
  friend bool operator==(const Template&, const Template&) = default;
};

}  // namespace tavro::mcp
