/*
 * Takes one page request from its URI to its reply. route_inner puts a reserved path through the
 * guard and the client claim, match_route turns it into a group and an op, and dispatch passes a
 * RouteCall to whatever answers that group. The op and the RouteCall point into route_inner's own
 * frame, so that frame has to outlive the handler, which awaiting dispatch directly ensures.
 * Refusals and routed replies get their CORS step at their own co_return, so a new early return
 * has to add it too.
 */
#include "tavro/shell/router.hpp"

#include <fmt/format.h>

#include <asio/this_coro.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tavro/documents/documents.hpp"
#include "tavro/files/chosen.hpp"
#include "tavro/files/registry.hpp"
#include "tavro/rt/time.hpp"
#include "tavro/shell/assets.hpp"
#include "tavro/shell/client_ids.hpp"
#include "tavro/shell/commands.hpp"
#include "tavro/shell/deeplink.hpp"
#include "tavro/shell/facades.hpp"
#include "tavro/shell/guard.hpp"
#include "tavro/shell/window_hooks.hpp"
#include "tavro/shell/window_routes.hpp"

namespace tavro::shell::router {

namespace {

// A translation path's op is the path without its leading "/__i18n" repetitions and then its
// leading "/" characters.
constexpr std::string_view i18n = "/__i18n";

// Decides on the prefix alone, before any table lookup: "/__nope" is guarded and claimed even if
// no row exists for it, while "/_x" is not.
bool is_reserved(std::string_view path) {
  return path.size() >= 3 && path.starts_with("/__");
}

// The launch documents as chosen files of kind "document", granted in the run's registry so the
// page can hand their ids back to the routes that read chosen files.
std::vector<files::ChosenFile> as_documents(const Ctx& ctx, const std::vector<std::string>& paths) {
  std::vector<files::ChosenFile> out;
  // Without launch documents the registry is not even looked up.
  if (paths.empty()) return out;
  const auto registry = files::registry_in(ctx);
  out.reserve(paths.size());
  for (const auto& path : paths) out.push_back(registry->grant(path, files::ChosenKind::document));
  return out;
}

// A window that may not take, an unbound service and a service with nothing kept all give the same
// reply, an empty list.
Reply serve_documents(const Runner& runner, const WindowRef& window) {
  // Without a main label any window may take the documents. With one, take() is not called for
  // other windows, so they cannot use up what the main window is to receive.
  const bool may_take = !runner.main_label || *runner.main_label == window.label;
  std::vector<std::string> paths;
  if (may_take) {
    if (auto docs = runner.ctx.resolve<documents::Documents>()) {
      if (auto kept = docs->take()) paths = std::move(*kept);
    }
  }
  return protocol::respond_documents(as_documents(runner.ctx, paths));
}

Reply serve_deeplink(const Runner& runner, std::string_view op) {
  if (op != "initial") return protocol::msgpack_err(fmt::format("unknown deeplink op: {}", op));
  std::optional<std::string> link;
  // Both the arguments and a scheme are needed to look for a link; otherwise the reply is the
  // absent string, not an error.
  if (runner.launch_args && runner.deep_link_scheme) {
    link = deeplink::url_in_args(*runner.launch_args, *runner.deep_link_scheme);
  }
  return protocol::respond_optional_string(link);
}

// The event poll, raced against the runner's own sleep when it has one: at the end of the
// sleep the poll is abandoned at its wait (its queued events stay for the next poll) and the
// answer is the empty batch.
rt::Task<void> end_poll_after(PollSleep sleep, rt::AbortHandle poll) {
  co_await sleep(event::poll_wait);
  poll.abort();
}

// Without a sleep, serve_events keeps its own time. With one, two tasks run on the request's
// executor and only the poll is joined; the timer acts on it through the abort handle.
rt::Task<Bytes> poll_events(event::EventBus bus, PollSleep sleep, std::string client) {
  if (!sleep) co_return co_await event::serve_events(std::move(bus), std::move(client));
  auto ex = co_await asio::this_coro::executor;
  auto poll = rt::spawn(ex, event::serve_events(std::move(bus), std::move(client)));
  auto timer = rt::spawn(ex, end_poll_after(std::move(sleep), poll.abort_handle()));
  auto batch = co_await poll.join();
  // When the poll wins, the timer would otherwise sleep on to the end of its wait with nothing
  // left to abort.
  timer.abort();
  // A join without a value means the poll did not finish. 0x90 is MessagePack's array header with
  // length 0, so the page decodes an ordinary empty batch.
  if (!batch) co_return Bytes{0x90};
  co_return std::move(*batch);
}

rt::Task<Reply> dispatch(RouteMatch m, RouteCall call) {
  // Refers to the Runner itself, which route_inner's shared handle keeps alive, so it stays valid
  // after a case has moved `call` away.
  const Runner& runner = *call.runner;
  switch (m.route) {
    case Route::i18n:
      co_return co_await facades::serve_i18n(std::move(call));
    case Route::about:
      co_return serve_about(runner);
    case Route::events: {
      Bytes batch = co_await poll_events(runner.events, runner.poll_sleep, call.client);
      co_return protocol::respond_encoded(std::move(batch));
    }
    case Route::page_error:
      co_return co_await routes::serve_page_error(std::move(call));
    case Route::diagnostics:
      co_return co_await routes::serve_diagnostics(std::move(call));
    case Route::menu:
      co_return co_await routes::serve_menu(std::move(call));
    case Route::pdf:
      co_return co_await routes::serve_pdf(std::move(call));
    case Route::window:
      co_return co_await routes::serve_window(std::move(call));
    case Route::store:
      co_return co_await facades::serve_store(std::move(call));
    case Route::cache:
      co_return co_await facades::serve_cache(std::move(call));
    case Route::storage:
      co_return co_await facades::serve_storage(std::move(call));
    case Route::queue:
      co_return co_await facades::serve_queue(std::move(call));
    case Route::documents:
      co_return serve_documents(runner, *call.window);
    case Route::deeplink:
      co_return serve_deeplink(runner, m.op);
    case Route::abilities:
      co_return serve_abilities(*call.window, runner.commands.get());
    case Route::mic:
      co_return co_await routes::serve_mic(std::move(call));
    case Route::assistant:
      co_return co_await facades::serve_assistant(std::move(call));
    case Route::assistant_complete:
      co_return co_await routes::serve_assistant_complete(std::move(call));
    case Route::update_check:
      co_return co_await routes::serve_update_check(std::move(call));
    case Route::update_install:
      co_return co_await routes::serve_update_install(std::move(call));
    case Route::update_restart:
      co_return co_await routes::serve_update_restart(std::move(call));
    case Route::system:
      co_return co_await facades::serve_system(std::move(call));
    case Route::cancel:
      co_return co_await serve_cancel(std::move(call));
    case Route::live:
      co_return co_await routes::serve_live(std::move(call));
    case Route::live_stop:
      co_return co_await routes::serve_live_stop(std::move(call));
    case Route::command:
      co_return co_await serve_command(std::move(call));
  }
  co_return protocol::msgpack_err("no route");  // unreachable: every route is answered above
}

}  // namespace

// The op is a view into `path`, so the caller must keep that text alive for as long as it uses the
// match.
std::optional<RouteMatch> match_route(std::string_view path) {
  const route_table::Row* row = route_table::find(path);
  if (row == nullptr || !row->group) return std::nullopt;
  if (*row->group != Route::i18n) return RouteMatch{*row->group, route_table::op_of(*row, path)};
  // For "/__i18n/__i18n//de/app" the first loop leaves "//de/app" and the second "de/app". The
  // order matters: "/__i18n//__i18n/x" ends as "__i18n/x", because the prefix is not looked for
  // again once slashes are being removed.
  std::string_view op = path;
  while (op.starts_with(i18n)) op.remove_prefix(i18n.size());
  while (op.starts_with('/')) op.remove_prefix(1);
  return RouteMatch{Route::i18n, op};
}

rt::Task<Reply> route_inner(Request request, std::shared_ptr<Runner> runner,
                            std::shared_ptr<const WindowRef> window) {
  const SecuritySettings& policy = runner->security;
  // A browser sends a preflight without the values of custom headers such as x-tavro-client-id, so
  // it is answered for any path before the guard and the claim.
  if (request.method == "OPTIONS") {
    Reply preflight;
    preflight.status = 204;
    co_return guard::with_cors(policy, std::move(preflight));
  }
  // An owned copy, because m->op points into it while dispatch is suspended.
  const std::string path = request.path();
  if (is_reserved(path)) {
    // The guard comes first so that a request it refuses never gets to claim a client id.
    if (auto refused = guard::check(policy, runner->commands.get(), window.get(), request, path)) {
      co_return guard::with_cors(policy, std::move(*refused));
    }
    const auto raw_client = request.header("x-tavro-client-id");
    if (auto refused = claim_client(runner->clients, raw_client, window->window_key)) {
      co_return guard::with_cors(policy, std::move(*refused));
    }
    if (const auto m = match_route(path)) {
      // The call holds references to this frame's request, runner and window; a handler that moves
      // the body out empties `request` here too.
      RouteCall call{request, runner, window, m->op, client_key(raw_client)};
      Reply reply = co_await dispatch(*m, std::move(call));
      co_return guard::with_cors(policy, std::move(reply));
    }
  }
  // Reserved paths without a match arrive here after the guard and the claim; other paths have
  // passed neither.
  co_return assets::serve_asset(*runner, path, request);
}

}  // namespace tavro::shell::router
