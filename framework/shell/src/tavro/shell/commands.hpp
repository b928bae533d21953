#pragma once

// The command route ("/__cmd/<name>") and "/__cancel".
//
// A call runs as a task of its own so that "/__cancel" can abort it without aborting the
// request's task, which then answers "command cancelled". A call that names a request id
// (`x-tavro-request-id`) is registered under its cancel key (window label, line feed, id) from
// just after its task starts until just after it ends; the later of two calls with one key
// replaces the earlier one's entry, and whichever ends first removes it. A call without one is
// registered under its window's label alone, so that the window's closing aborts it
// (`CancelRegistry::cancel_window`), as it does every call of the window.
//
// Replies: the result bytes as 200 with exactly `content-type` and `x-tavro-status` (no
// `cache-control`); a framework error as `command_error`; an escaped exception as 500 "panic";
// an aborted call as 200 "cancelled". Log lines go to the target `tavro::command`.
//
// Threads: the cancel registry's lock is held for one insertion or removal, never across an
// await.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/command.hpp"
#include "tavro/error.hpp"
#include "tavro/live.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/shell/runner.hpp"

namespace tavro::shell::protocol {

// The text of a task that produced no value: the panic's message, or the failure's display text
// for a task that did not panic.
[[nodiscard]] std::string panic_detail(const rt::JoinError& failure);

// What a command task throws for an escaped exception that carries no text.
inline constexpr std::string_view kUnknownPanic = "unknown panic payload";

}  // namespace tavro::shell::protocol

namespace tavro::shell::router {

// The label, a line feed and the request id; the label part is empty without a window.
[[nodiscard]] std::string cancel_key(std::optional<std::string_view> label,
                                     std::string_view request_id);

// 500 in the error form: the error's own kind for a Kind error, else "validation" for a text
// that is a non-empty JSON object, else "command"; the body is the error's display text.
[[nodiscard]] Reply command_error(const Error& error);

// The task body of one call: dispatches from the page, inside the read-tracking scope (whose
// table set is discarded) for a read-only window when there is one.
[[nodiscard]] rt::Task<command::Outcome> run_command(
    std::string label, Bytes args, std::string name,
    std::shared_ptr<const command::CommandRegistry> registry, Ctx ctx, bool read_only,
    live::ReadScope scope);

[[nodiscard]] rt::Task<Reply> serve_command(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_cancel(RouteCall call);

// A duration as a log line writes it: the largest of s, ms, µs and ns in which it is at least 1,
// the rest as a decimal fraction without trailing zeros ("2.5s", "12.004ms", "850ns").
[[nodiscard]] std::string debug_duration(std::chrono::nanoseconds d);

}  // namespace tavro::shell::router
