#pragma once

// The generator of the page's typed bindings (commands, events, translation keys). The
// bindings subsystem supplies it (App::bindings_generator); without one there are no bindings
// to write.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/command.hpp"
#include "tavro/i18n.hpp"

namespace tavro::codegen {

// One event channel the application declares, with its payload's type.
struct EventSig {
  std::string channel;
  command::TypeDesc payload;
  friend bool operator==(const EventSig&, const EventSig&) = default;
};

class BindingsGenerator {
 public:
  virtual ~BindingsGenerator() = default;
  // The whole bindings module, or the generator's message.
  [[nodiscard]] virtual std::expected<std::string, std::string> generate_all(
      const command::CommandRegistry& registry, const std::vector<EventSig>& events, bool bigint,
      const std::vector<i18n::CodegenKey>& keys) const = 0;
};

inline constexpr std::string_view kNoGenerator = "this build has no bindings generator yet";

}  // namespace tavro::codegen
