/*
 * Answers each asset request with the same fixed error reply, ignoring its arguments.
 */
#include "tavro/shell/assets.hpp"

namespace tavro::shell::assets {

Reply serve_asset(const Runner&, std::string_view, const Request&) { return protocol::msgpack_err("not built yet"); }

}  // namespace tavro::shell::assets
