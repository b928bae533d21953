#include "app/interface.hpp"

namespace tavro_mox::interface {

std::optional<tavro::shell::Asset> resolve_asset(std::string_view name) {
  return tavro::shell::assets::resolve_in(files(), name);
}

tavro::shell::AssetResolver resolver() {
  return tavro::shell::assets::resolver_for(files());
}

}  // namespace tavro_mox::interface
