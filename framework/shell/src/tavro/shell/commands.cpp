/*
 * Runs a page command from request to reply, and cancels one on demand. serve_command spawns
 * run_command as its own task, files the task's abort handle in the Runner's cancels, joins the
 * task and removes the handle before it looks at the outcome. run_command calls through
 * dispatch_page and, for a read-only window with a read scope, runs that call inside the scope.
 * serve_cancel reaches a named command by building the same key from window label and request id.
 * A failed join, a command's own error and a result each lead to a different reply.
 */
#include "tavro/shell/commands.hpp"

#include <fmt/format.h>

#include <asio/this_coro.hpp>
#include <exception>
#include <stdexcept>

#include "tavro/codec/msgpack.hpp"
#include "tavro/log.hpp"
#include "tavro/shell/protocol.hpp"

namespace tavro::shell {

namespace protocol {

std::string panic_detail(const rt::JoinError& failure) {
  if (failure.is_panic()) return failure.message;
  return failure.display();
}

}  // namespace protocol

namespace router {

namespace {

constexpr std::string_view log_target = "tavro::command";

// The dispatch, with an escaped exception that is no std::exception turned into one, so that
// the task boundary reports a text for every panic.
rt::Task<command::Outcome> dispatch_page(std::shared_ptr<const command::CommandRegistry> registry,
                                         Ctx ctx, std::string name, Bytes args, std::string label) {
  try {
    std::optional<std::string> window = std::move(label);
    auto origin = middleware::Origin::page();
    co_return co_await command::dispatch(std::move(registry), std::move(ctx), std::move(name),
                                         std::move(args), std::move(window), std::move(origin));
  } catch (const std::exception&) {
    // Rethrown unchanged so that its type and text survive; without this handler the catch-all
    // below would replace every message with the generic one.
    throw;
  } catch (...) {
    throw std::runtime_error(std::string(protocol::kUnknownPanic));
  }
}

Reply result_reply(Bytes body) {
  Reply r;
  r.status = 200;
  r.headers.reserve(2);
  r.headers.emplace_back("content-type", protocol::msgpack_type);
  r.headers.emplace_back("x-tavro-status", "ok");
  r.body = std::move(body);
  return r;
}

// "<integer>[.<fraction without trailing zeros>]<unit>"; `digits` is the fraction's width.
std::string decimal(std::uint64_t integer, std::uint64_t fraction, int digits,
                    std::string_view unit) {
  std::string out = std::to_string(integer);
  if (fraction > 0) {
    // The padding keeps leading zeros: 1,050,000 ns gives integer 1 and fraction 50000, padded to
    // "050000" and trimmed to "05", hence "1.05ms" and not "1.5ms". The trimming loop ends because
    // a fraction above zero has a nonzero digit.
    std::string frac = fmt::format("{:0{}}", fraction, digits);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += unit;
  return out;
}

}  // namespace

std::string debug_duration(std::chrono::nanoseconds d) {
  // A negative duration counts as zero; cast directly, it would become a huge unsigned number.
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0));
  if (ns >= 1'000'000'000) return decimal(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return decimal(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return decimal(ns / 1'000, ns % 1'000, 3, "\u00b5s");
  return decimal(ns, 0, 0, "ns");
}

// Label "main" and request "7" give "main\n7", so equal request ids in windows with different
// labels stay apart. Without a label the key starts with the line break.
std::string cancel_key(std::optional<std::string_view> label, std::string_view request_id) {
  std::string key;
  key.reserve((label ? label->size() : 0) + 1 + request_id.size());
  if (label) key += *label;
  key += '\n';
  key += request_id;
  return key;
}

Reply command_error(const Error& error) {
  return protocol::error_response(500, error.page_kind(), error.display());
}

rt::Task<command::Outcome> run_command(std::string label, Bytes args, std::string name,
                                       std::shared_ptr<const command::CommandRegistry> registry,
                                       Ctx ctx, bool read_only, live::ReadScope scope) {
  auto call = dispatch_page(std::move(registry), std::move(ctx), std::move(name), std::move(args),
                            std::move(label));
  if (read_only && scope) {
    auto tracked = co_await scope(std::move(call));
    co_return std::move(tracked.first);  // the tables it read matter to live queries only
  }
  co_return co_await std::move(call);
}

rt::Task<Reply> serve_command(RouteCall call) {
  const std::string name(call.op);
  std::optional<std::string> request_id;
  if (const auto raw = call.request.header("x-tavro-request-id")) {
    if (const auto text = protocol::header_text(*raw)) request_id.emplace(*text);
  }
  const auto start = std::chrono::steady_clock::now();
  // Measured now because the body is moved into the task below, and the log line at the end still
  // needs its size.
  const std::size_t bytes_in = call.request.body.size();
  const Runner& runner = *call.runner;

  auto ex = co_await asio::this_coro::executor;
  auto task = rt::spawn(
      ex, run_command(call.window->label, std::move(call.request.body), name, runner.commands,
                      runner.ctx, call.window->read_only, runner.read_scope));
  std::string key;
  std::uint64_t ticket = 0;
  if (request_id) {
    key = cancel_key(call.window->label, *request_id);
    call.runner->cancels.insert(key, task.abort_handle());
  } else {
    ticket = call.runner->cancels.insert_unnamed(call.window->label, task.abort_handle());
  }
  auto outcome = co_await task.join();
  // The handle is removed whatever the outcome was, before any of the returns below, so finished
  // commands do not pile up in cancels.
  if (request_id) {
    (void)call.runner->cancels.take(key);
  } else {
    call.runner->cancels.take_unnamed(ticket);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;

  // Two layers are checked in turn: the outer one fails when the task was cancelled or panicked,
  // the inner one when the command ran and returned an error.
  if (!outcome) {
    if (outcome.error().is_cancelled()) {
      co_return protocol::error_response_str(200, "cancelled", "command cancelled");
    }
    const std::string detail = protocol::panic_detail(outcome.error());
    log::log(log::Level::error, log_target, fmt::format("`{}` panicked: {}", name, detail));
    co_return protocol::error_response(500, "panic",
                                       fmt::format("command `{}` panicked: {}", name, detail));
  }
  if (!*outcome) {
    const Error& error = outcome->error();
    log::log(
        log::Level::warn, log_target,
        fmt::format("{} failed in {}: {}", name,
                    debug_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)),
                    error.display()));
    co_return command_error(error);
  }
  Bytes result = std::move(**outcome);
  log::log(
      log::Level::debug, log_target,
      fmt::format("{} ok in {} ({} B in, {} B out)", name,
                  debug_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)),
                  bytes_in, result.size()));
  co_return result_reply(std::move(result));
}

rt::Task<Reply> serve_cancel(RouteCall call) {
  // A body that is not a MessagePack string cancels nothing, and the reply is true either way, so
  // it does not tell the page whether a command was stopped.
  if (auto id = codec::msgpack::read<std::string>(call.request.body)) {
    (void)call.runner->cancels.cancel(cancel_key(call.window->label, *id));
  }
  co_return protocol::respond_bool(true);
}

}  // namespace router

}  // namespace tavro::shell
