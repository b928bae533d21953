#pragma once

// The generator of the page's typed bindings (commands, events, named types, translation keys).
// The bindings subsystem supplies it (App::bindings_generator); without one there are no
// bindings to write.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/command.hpp"
#include "tavro/i18n.hpp"
#include "tavro/types/type.hpp"

namespace tavro::codegen {

// One event channel the application declares: its name and the function that describes its
// payload, registering the payload's named types in the collection it is given.
struct EventDecl {
  std::string channel;
  std::function<types::Type(types::Collection&)> payload;
};

// A named type the page uses although no command or event mentions it (yet): the function that
// describes it, registering it in the collection it is given. With a `constant` name the page
// also gets a value of the type, `export const <constant>: <type> = <value>;` (a list as a
// readonly array), `value` giving its JSON text with the fields in their order.
struct TypeDecl {
  std::function<types::Type(types::Collection&)> describe;
  std::string constant;
  std::function<std::string()> value;
  std::string doc;
};

class BindingsGenerator {
 public:
  virtual ~BindingsGenerator() = default;
  // The whole bindings module, or the generator's message.
  [[nodiscard]] virtual std::expected<std::string, std::string> generate_all(
      const command::CommandRegistry& registry, const std::vector<EventDecl>& events,
      const std::vector<TypeDecl>& exported, bool bigint,
      const std::vector<i18n::CodegenKey>& keys) const = 0;
};

inline constexpr std::string_view kNoGenerator = "this build has no bindings generator yet";

}  // namespace tavro::codegen
