/*
 * Answers each of these service routes with the same fixed error reply. The handlers are
 * coroutines that finish without awaiting anything, and none reads its RouteCall, so the request
 * body, op and client key do not affect the answer.
 */
#include "tavro/shell/facades.hpp"

namespace tavro::shell::facades {

rt::Task<Reply> serve_i18n(RouteCall) { co_return protocol::msgpack_err("not built yet"); }
rt::Task<Reply> serve_store(RouteCall) { co_return protocol::msgpack_err("not built yet"); }
rt::Task<Reply> serve_cache(RouteCall) { co_return protocol::msgpack_err("not built yet"); }
rt::Task<Reply> serve_storage(RouteCall) { co_return protocol::msgpack_err("not built yet"); }
rt::Task<Reply> serve_queue(RouteCall) { co_return protocol::msgpack_err("not built yet"); }
rt::Task<Reply> serve_system(RouteCall) { co_return protocol::msgpack_err("not built yet"); }
rt::Task<Reply> serve_assistant(RouteCall) { co_return protocol::msgpack_err("not built yet"); }

}  // namespace tavro::shell::facades
