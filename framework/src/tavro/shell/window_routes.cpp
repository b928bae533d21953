/*
 * Answers each of these window-side routes with the same fixed error reply. Every handler is a
 * coroutine that completes without awaiting anything, so its task carries the reply as soon as it
 * runs. None reads its RouteCall: the request body stays where it is, no window or shared state
 * changes, and the op makes no difference to the answer.
 */
#include "tavro/shell/window_routes.hpp"

namespace tavro::shell::routes {

rt::Task<Reply> serve_live(RouteCall) { co_return protocol::msgpack_err("not built yet"); }
rt::Task<Reply> serve_live_stop(RouteCall) { co_return protocol::msgpack_err("not built yet"); }
rt::Task<Reply> serve_menu(RouteCall) { co_return protocol::msgpack_err("not built yet"); }
rt::Task<Reply> serve_pdf(RouteCall) { co_return protocol::msgpack_err("not built yet"); }
rt::Task<Reply> serve_window(RouteCall) { co_return protocol::msgpack_err("not built yet"); }
rt::Task<Reply> serve_mic(RouteCall) { co_return protocol::msgpack_err("not built yet"); }
rt::Task<Reply> serve_assistant_complete(RouteCall) { co_return protocol::msgpack_err("not built yet"); }
rt::Task<Reply> serve_update_check(RouteCall) { co_return protocol::msgpack_err("not built yet"); }
rt::Task<Reply> serve_update_install(RouteCall) { co_return protocol::msgpack_err("not built yet"); }
rt::Task<Reply> serve_update_restart(RouteCall) { co_return protocol::msgpack_err("not built yet"); }
rt::Task<Reply> serve_diagnostics(RouteCall) { co_return protocol::msgpack_err("not built yet"); }
rt::Task<Reply> serve_page_error(RouteCall) { co_return protocol::msgpack_err("not built yet"); }

}  // namespace tavro::shell::routes
