#pragma once

// The request router: one request of a page in, exactly one reply out.
//
// In this order: an OPTIONS request is answered 204 at once; a reserved path ("/__…") passes the
// request guard and then the client-id claim (an id another window holds is refused); the route
// table (`tavro/route_table.hpp`) picks the route; every other path, reserved or not, and a
// reserved path whose row has no handler group, is served as an embedded asset. Every reply but an
// asset's passes the CORS step.
//
// Threads: runs inside the request's task, many at once; no lock is held across an await (the
// client registry, the cancel registry and the services lock internally and briefly).

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "tavro/route_table.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/shell/runner.hpp"

namespace tavro::shell::router {

// The route groups of the route table (`tavro/route_table.hpp`), each answered by its handlers.
using Route = route_table::Group;

// A matched route and its op (the path after the route's prefix; for translations, the path
// without its leading "/__i18n" repetitions and then its leading "/" characters).
struct RouteMatch {
  Route route;
  std::string_view op;
  friend bool operator==(const RouteMatch&, const RouteMatch&) = default;
};

// The group of the path's row in the route table; none for a path without a row or whose row has
// no group.
[[nodiscard]] std::optional<RouteMatch> match_route(std::string_view path);

// Routes one request of the window's page.
[[nodiscard]] rt::Task<Reply> route_inner(Request request, std::shared_ptr<Runner> runner,
                                          std::shared_ptr<const WindowRef> window);

}  // namespace tavro::shell::router
