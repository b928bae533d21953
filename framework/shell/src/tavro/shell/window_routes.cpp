/*
 * Serves the page's requests for live queries, the menu, window control, PDF, the microphone,
 * assistant completion, updates, diagnostics and page errors. A handler typically looks its
 * service up in the container, decodes the MessagePack body, calls the service and encodes the
 * result as a Reply; a missing service is mostly answered with a fixed text. Window commands go
 * through send_to_caller, and the answers that come back over a channel are awaited with
 * receive_within, which bounds the wait. Microphone starts and cancels and the reading of audio
 * files run on the blocking pool, so they don't hold up the executor that serves requests.
 */
#include "tavro/shell/window_routes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "tavro/agent/agent.hpp"
#include "tavro/agent/tools.hpp"
#include "tavro/assistant/assistants.hpp"
#include "tavro/codec/json_value.hpp"
#include "tavro/diagnostics/page_errors.hpp"
#include "tavro/diagnostics/report.hpp"
#include "tavro/diagnostics/setup.hpp"
#include "tavro/files/chosen.hpp"
#include "tavro/files/registry.hpp"
#include "tavro/live.hpp"
#include "tavro/log.hpp"
#include "tavro/menu/app_menu.hpp"
#include "tavro/microphone/microphone.hpp"
#include "tavro/microphone/transcriber.hpp"
#include "tavro/platform/files.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/rt/join_set.hpp"
#include "tavro/rt/time.hpp"
#include "tavro/shell/commands.hpp"
#include "tavro/shell/records.hpp"
#include "tavro/text.hpp"
#include "tavro/updater/config.hpp"
#include "tavro/window/pdf_page.hpp"

namespace tavro::shell::routes {

namespace {

using platform::WindowCommand;

constexpr std::string_view kNoWindows = "window control unavailable";
constexpr std::string_view kNoMenu = "this app has no menu";
constexpr std::string_view kNoMicrophone =
    "this app has no microphone: App::microphone(why), with tavro's `microphone` feature";
constexpr std::string_view kNoAssistant = "this app has no assistant: App::assistant(..)";
constexpr std::string_view kNoUpdater = "updater not configured";
// Compared with the size in bytes, after trimming and after a leading "#" is removed: 2000 bytes
// pass, 2001 don't.
constexpr std::size_t kMaxRoute = 2000;
constexpr std::size_t kMaxMessage = 2000;
constexpr std::size_t kMaxAt = 300;

using router::command_error;

// The refusal used by assistant completion when the window isn't offered the prompt, the argument
// or the tool behind it.
Reply denied(std::string message) {
  return command_error(Error::kind("denied", std::move(message)));
}

// Drops the decoder's message, so it suits callers with a fallback: an unreadable title becomes
// "", an unreadable subscription id answers false. Where the page should see the reason, the body
// is decoded directly instead.
std::optional<std::string> read_string(std::span<const std::uint8_t> body) {
  auto s = codec::msgpack::read<std::string>(body);
  if (!s) return std::nullopt;
  return std::move(*s);
}

// The view may point into the window's own label, so callers copy it into a string. A request
// without a window counts as "main", which is then the key for its recording and its page errors.
std::string_view label_of(const std::shared_ptr<const WindowRef>& window) {
  return window ? std::string_view(window->label) : std::string_view("main");
}

// Sends a command to the calling window by its native id, or, for a request from no known
// window, to the window that last had focus.
bool send_to_caller(platform::Windows& windows, const std::shared_ptr<const WindowRef>& window,
                    WindowCommand cmd) {
  // A window that is known but has no native id also takes the second path. The result says
  // whether the command was taken, not whether it has been carried out.
  if (window && window->native_id) return windows.command_on(*window->native_id, std::move(cmd));
  return windows.command(std::nullopt, std::move(cmd));
}

// ---- waiting for a one-shot answer -----------------------------------------------------------

// None: the limit passed. A value holding none: the channel closed unanswered.
template <class T>
using Waited = std::optional<std::optional<T>>;

template <class T>
rt::Task<Waited<T>> receive(rt::Receiver<T> rx) {
  std::optional<T> value = co_await rx.recv();
  // Building in place keeps the outer optional filled even when the value is none; that is what
  // tells a closed channel from a passed limit.
  co_return Waited<T>(std::in_place, std::move(value));
}

template <class T>
rt::Task<Waited<T>> wait_out(Sleep sleep, Duration limit) {
  co_await sleep(limit);
  // The empty outer optional is the mark for "the limit passed".
  co_return Waited<T>();
}

// The first of: the channel's value, its closing, the limit. The loser is aborted when this
// returns, so a late answer finds the receiving end gone.
template <class T>
rt::Task<Waited<T>> receive_within(rt::Receiver<T> rx, Duration limit, Sleep sleep) {
  auto ex = co_await asio::this_coro::executor;
  rt::JoinSet<Waited<T>> set;
  // The channel and the timer race in one set. Whichever finishes first decides the result, and
  // leaving the function destroys the set with the other task.
  set.spawn(ex, receive<T>(std::move(rx)));
  set.spawn(ex, wait_out<T>(std::move(sleep), limit));
  for (;;) {
    auto next = co_await set.join_next();
    if (!next) co_return Waited<T>(std::in_place);  // neither finished: nothing came
    // A task that ended without a result, for instance by failing, is skipped and the loop waits
    // for the other one.
    if (next->has_value()) co_return std::move(next->value());
  }
}

// The timer of the plain routes. The "_with" variants take the sleep as an argument, so a caller
// can drive the limit without real time passing.
Sleep real_sleep() {
  return [](Duration d) { return rt::sleep(d); };
}

// ---- menu ------------------------------------------------------------------------------------

Reply respond_menu_state(const std::optional<menu::MenuItemState>& state) {
  // Nil stands for a state the menu doesn't have. In a known state, missing parts are filled in:
  // enabled counts as true and the label as "", while a missing check mark stays nil, so the page
  // can tell "not checkable" from "unchecked".
  Bytes body;
  codec::msgpack::Writer w(body);
  if (!state) {
    w.write_nil();
  } else {
    // MessagePack states the number of pairs up front, so this count has to change together with
    // the keys written below.
    w.write_map_header(3);
    write_bool(w, "enabled", state->enabled.value_or(true));
    w.write_str("checked");
    if (state->checked) {
      w.write_bool(*state->checked);
    } else {
      w.write_nil();
    }
    w.write_str("label");
    w.write_str(state->label.value_or(""));
  }
  return protocol::respond_encoded(std::move(body));
}

// ---- microphone ------------------------------------------------------------------------------

// The largest audio file sent for transcription: 25 MiB.
constexpr std::uintmax_t kMaxAudio = 25u * 1'048'576u;

// Whole mebibytes, rounded down: 31,457,280 bytes reads as 30 MB.
std::string too_large(const files::ChosenFile& file, std::uintmax_t size) {
  return fmt::format("{} is too large to transcribe: {} MB, and at most 25 MB is sent", file.name,
                     size / 1'048'576u);
}

// Turns a chosen file into text. The checks run from cheap to costly: decode, resolve the file
// against the registry, its kind, its presence and size, the transcriber, and only then the read
// on the pool and the transcription itself. Takes its arguments by value because the coroutine
// uses them after suspending.
rt::Task<Reply> transcribe(Ctx ctx, Bytes body) {
  auto request = decode<Transcribe>(body);
  if (!request) co_return command_error(Error::from_decode(request.error()));
  // The one registry of chosen files the dialogs, drops and launch documents fill.
  auto file = request->file.resolve(*files::registry_in(ctx));
  if (!file) co_return command_error(Error::from_decode(file.error()));
  const auto refuse = [](std::string text) {
    return command_error(Error::command(std::move(text)));
  };
  // Being in the registry isn't enough: a save target or a folder was granted for another purpose.
  if (file->kind == files::ChosenKind::save || file->kind == files::ChosenKind::folder) {
    co_return refuse(fmt::format(
        "{} wasn't chosen to be read: only a file opened, dropped or recorded is transcribed",
        file->name));
  }
  std::error_code ec;
  // The error_code form reports a failed lookup instead of throwing. Links are followed, and
  // anything but a regular file, a directory included, gets the same reply as a missing one.
  const auto status = std::filesystem::status(file->path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) {
    co_return refuse(fmt::format("{} isn't there any more", file->name));
  }
  const auto size = std::filesystem::file_size(file->path, ec);
  if (ec) co_return refuse(fmt::format("{} isn't there any more", file->name));
  // Refuses a large file before any of it is read into memory.
  if (size > kMaxAudio) co_return refuse(too_large(*file, size));
  auto transcriber = ctx.resolve<microphone::Transcriber>();
  if (!transcriber) co_return refuse(std::string(microphone::kNoTranscriber));
  // The limit holds for the bytes read, also when the file grew after it was looked at.
  auto read = [path = file->path] { return platform::read_file_up_to(path, kMaxAudio); };
  auto audio = co_await rt::blocking(std::move(read));
  if (!audio) co_return refuse(fmt::format("{}: {}", file->name, audio.error().message()));
  // The file can change between the size check and the read, so the size is checked again on the
  // bytes in hand.
  if (audio->size() > kMaxAudio) co_return refuse(too_large(*file, audio->size()));
  std::optional<std::string> language = std::move(request->language);
  // An empty language counts as none given.
  if (language && language->empty()) language.reset();
  auto text = co_await transcriber->transcribe(std::move(*audio), file->name, std::move(language));
  if (!text) co_return refuse(std::move(text.error()));
  co_return protocol::respond_string(*text);
}

using MicResult = std::expected<void, std::string>;

// Runs microphone work on the blocking pool; a job that throws becomes the stopped-work text.
template <class F>
rt::Task<Reply> mic_on_pool(F job) {
  // Stays empty only when the job threw. A job that ran to its end fills it, with success or with
  // the job's own error, and the two cases get different messages below.
  std::optional<MicResult> result;
  std::string stopped;
  try {
    result = co_await rt::blocking(std::move(job));
  } catch (const rt::Cancelled&) {
    // Cancellation has to pass through; the catch-all below would otherwise turn it into an error
    // reply.
    throw;
  } catch (const std::exception& e) {
    stopped = e.what();
  } catch (...) {
    stopped = "unknown panic payload";
  }
  if (!result) {
    co_return command_error(
        Error::command(fmt::format("the microphone's work stopped: {}", stopped)));
  }
  if (!*result) co_return command_error(Error::command(std::move(result->error())));
  co_return protocol::respond_bool(true);
}

// ---- updater ---------------------------------------------------------------------------------

rt::Task<void> run_updater_task(std::shared_ptr<updater::running::RunningUpdater> running) {
  // The install step reports progress and failure on "tavro:update" itself.
  (void)co_await running->install_update();
}

}  // namespace

// Gives the route to show in the quick look, or none when the text isn't a path within the app. "
// #/notes " becomes "/notes"; "#", "notes" and "//host/x" give none.
std::optional<std::string> quick_look_route(std::string_view raw) {
  std::string_view route = text::trim_unicode(raw);
  if (route.starts_with('#')) {
    route.remove_prefix(1);
    if (route.empty()) return std::nullopt;
  }
  // A URL starting with "//" names another host rather than a path, so a single slash is required.
  if (route.empty() || !route.starts_with('/') || route.starts_with("//")) return std::nullopt;
  // Browsers read a backslash in a web address as a slash, so "/\host" could act like "//host";
  // line breaks are dropped by URL parsers and could hide the same thing.
  if (route.find_first_of("\n\r\\") != std::string_view::npos) return std::nullopt;
  if (route.size() > kMaxRoute) return std::nullopt;
  return std::string(route);
}

// ---- live queries ----------------------------------------------------------------------------

rt::Task<Reply> serve_live(RouteCall call) {
  auto live = call.runner->ctx.resolve<live::LiveRegistry>();
  if (!live) co_return command_error(Error::command(std::string(live::kNotSetUp)));
  // An own copy, since the name is needed again for the log after the subscribe call has
  // suspended.
  std::string name(call.op);
  std::optional<std::string> window;
  if (call.window) window = call.window->label;
  // The client id keys the page's events; the runs are the page's own calls.
  auto origin = middleware::Origin::page();
  std::optional<live::Watch> no_watch;
  auto subscribed =
      co_await live->subscribe(call.client, std::move(window), std::move(origin), name,
                               std::move(call.request.body), std::move(no_watch));
  if (!subscribed) {
    log::log(log::Level::warn, "tavro::live",
             fmt::format("subscribing to {} failed: {}", name, subscribed.error().display()));
    co_return command_error(subscribed.error());
  }
  // The body is already encoded, so the reply is put together by hand with the success headers. It
  // carries the subscription's id, which serve_live_stop takes to end it, and the value.
  Reply reply;
  reply.headers = {{"content-type", std::string(protocol::msgpack_type)}, {"x-tavro-status", "ok"}};
  reply.body = live::subscribed_body(subscribed->id, subscribed->value);
  co_return reply;
}

rt::Task<Reply> serve_live_stop(RouteCall call) {
  auto live = call.runner->ctx.resolve<live::LiveRegistry>();
  if (!live) co_return command_error(Error::command(std::string(live::kNotSetUp)));
  const auto id = read_string(call.request.body);
  // An id that can't be read answers false without asking the registry. The client id goes along
  // with it, so the registry knows which page is asking.
  co_return protocol::respond_bool(id && live->unsubscribe(call.client, *id));
}

// ---- menu ------------------------------------------------------------------------------------

rt::Task<Reply> serve_menu(RouteCall call) {
  // Looked up before the op is matched, so an app without a menu gives the same reply for every
  // op.
  auto app_menu = call.runner->ctx.resolve<menu::AppMenu>();
  if (!app_menu) co_return protocol::msgpack_err(kNoMenu);
  if (call.op == "set") {
    auto set = decode_set(call.request.body);
    if (!set) co_return command_error(Error::from_decode(set.error()));
    co_return protocol::respond_bool(app_menu->set(set->id, set->state()));
  }
  if (call.op == "state") {
    // Decoded directly rather than with read_string, so the decoder's message reaches the page.
    auto id = codec::msgpack::read<std::string>(call.request.body);
    if (!id) co_return command_error(Error::from_decode(id.error()));
    co_return respond_menu_state(app_menu->state(*id));
  }
  co_return protocol::msgpack_err(fmt::format("unknown menu op: {}", call.op));
}

// ---- PDF -------------------------------------------------------------------------------------

rt::Task<Reply> serve_pdf(RouteCall call) {
  // Not a coroutine itself: it hands back the task of serve_pdf_with, which holds its own copy of
  // the call.
  return serve_pdf_with(call, real_sleep());
}

rt::Task<Reply> serve_pdf_with(RouteCall call, Sleep sleep) {
  auto windows = call.runner->ctx.resolve<platform::Windows>();
  if (!windows) co_return protocol::msgpack_err(kNoWindows);
  window::PdfPage page;
  // Only a reference into the call, which stays valid across the waits because the call is a
  // parameter kept in the coroutine's frame.
  const auto& body = call.request.body;
  // An empty body, or nil (what the page sends for "no settings"), is the default page.
  if (!body.empty() && !(body.size() == 1 && body[0] == 0xc0)) {
    auto decoded = decode<window::PdfPage>(body);
    if (!decoded) {
      co_return protocol::msgpack_err(fmt::format("not a page: {}", decoded.error().message()));
    }
    page = std::move(*decoded);
  }
  // The sending end travels inside the command. If the command is discarded without an answer,
  // that end goes with it, the channel closes, and the wait ends before the limit.
  auto [reply, answer] = rt::channel<platform::PdfAnswer>(1);
  WindowCommand cmd{WindowCommand::Pdf{std::move(page), std::move(reply)}};
  if (!send_to_caller(*windows, call.window, std::move(cmd))) {
    co_return protocol::msgpack_err("the app is ending");
  }
  auto waited = co_await receive_within(std::move(answer), kPdfLimit, std::move(sleep));
  // Three layers are peeled off in order: no outer value means the limit passed, no inner value
  // means the channel closed, and the value itself is either an error text or the PDF's bytes.
  if (!waited) co_return protocol::msgpack_err("the PDF took too long");
  if (!*waited) co_return protocol::msgpack_err("the window is gone, or makes no PDF here");
  auto& got = **waited;
  if (auto* error = std::get_if<std::string>(&got)) co_return protocol::msgpack_err(*error);
  Reply out;
  out.headers = {
      {"content-type", "application/pdf"}, {"cache-control", "no-store"}, {"x-tavro-status", "ok"}};
  // Reached only when the answer isn't an error text. The bytes are moved, not copied, as a PDF
  // can be large.
  out.body = std::move(std::get<Bytes>(got));
  co_return out;
}

// ---- window facade ---------------------------------------------------------------------------

rt::Task<Reply> serve_window(RouteCall call) {
  // Taken out first because it waits for an answer and replies with a document, while the ops
  // below reply with a bool.
  if (call.op == "pdf") co_return co_await serve_pdf(call);
  auto windows = call.runner->ctx.resolve<platform::Windows>();
  if (!windows) co_return protocol::msgpack_err(kNoWindows);
  const std::string_view op = call.op;
  const auto& body = call.request.body;
  // Filled by the ops that act on the calling window. The quit and quick look ops and an unknown
  // op return from their own branch, so it is set whenever the last line is reached.
  std::optional<WindowCommand> cmd;
  if (op == "minimize") {
    cmd = WindowCommand{WindowCommand::Minimize{}};
  } else if (op == "toggle_maximize") {
    cmd = WindowCommand{WindowCommand::ToggleMaximize{}};
  } else if (op == "toggle_fullscreen") {
    cmd = WindowCommand{WindowCommand::ToggleFullscreen{}};
  } else if (op == "close") {
    cmd = WindowCommand{WindowCommand::Close{}};
  } else if (op == "focus") {
    cmd = WindowCommand{WindowCommand::Focus{}};
  } else if (op == "show") {
    cmd = WindowCommand{WindowCommand::Show{}};
  } else if (op == "hide") {
    cmd = WindowCommand{WindowCommand::Hide{}};
  } else if (op == "center") {
    cmd = WindowCommand{WindowCommand::Center{}};
  } else if (op == "print") {
    cmd = WindowCommand{WindowCommand::Print{}};
  } else if (op == "set_title") {
    cmd = WindowCommand{WindowCommand::SetTitle{read_string(body).value_or("")}};
  } else if (op == "set_size") {
    const auto size = decode_window_size(body);
    // A body that doesn't decode as a size falls back to 800 by 600 instead of failing.
    const auto [width, height] = size.value_or(WindowSize{800.0, 600.0});
    cmd = WindowCommand{WindowCommand::SetSize{width, height}};
  } else if (op == "quit") {
    // Concerns the whole app, so it goes to the windows service and not to the calling window.
    co_return protocol::respond_bool(windows->quit());
  } else if (op == "quick-look-show") {
    const std::string typed = read_string(body).value_or("");
    auto route = quick_look_route(typed);
    if (!route) {
      co_return protocol::msgpack_err(
          fmt::format("not one of the app's routes: {}", text::trim_unicode(typed)));
    }
    platform::QuickLook request{std::move(route), std::nullopt};
    // Ties the quick look to the window that asked; without a known native id the owner stays
    // unset.
    if (call.window) request.owner = call.window->native_id;
    co_return protocol::respond_bool(windows->quick_look(std::move(request)));
  } else if (op == "quick-look-hide") {
    // Carries no route, which is what makes the same call hide the quick look rather than show it.
    platform::QuickLook request;
    if (call.window) request.owner = call.window->native_id;
    co_return protocol::respond_bool(windows->quick_look(std::move(request)));
  } else {
    co_return protocol::msgpack_err(fmt::format("unknown window op: {}", op));
  }
  co_return protocol::respond_bool(send_to_caller(*windows, call.window, std::move(*cmd)));
}

// ---- microphone ------------------------------------------------------------------------------

rt::Task<Reply> serve_mic(RouteCall call) {
  const Ctx ctx = call.runner->ctx;
  // Handled before the microphone is looked up, so an app without one can still transcribe files
  // that were opened or dropped.
  if (call.op == "transcribe") co_return co_await transcribe(ctx, std::move(call.request.body));
  auto mic = ctx.resolve<microphone::Microphone>();
  if (!mic) co_return command_error(Error::command(std::string(kNoMicrophone)));
  const std::string window(label_of(call.window));
  if (call.op == "start") {
    // Stays none, leaving the limit to the microphone, when the body is empty or decodes to no
    // settings.
    std::optional<std::uint32_t> limit;
    if (!call.request.body.empty()) {
      auto start = decode_start(call.request.body);
      if (!start) co_return command_error(Error::from_decode(start.error()));
      if (*start) limit = (*start)->max_seconds;
    }
    // Captures copies, because the job runs on a pool thread and must not depend on this
    // coroutine's locals.
    auto job = [mic, window, client = call.client, limit, bus = call.runner->events]() {
      return mic->start(window, client, limit, bus);
    };
    co_return co_await mic_on_pool(std::move(job));
  }
  if (call.op == "cancel") {
    auto job = [mic, window]() -> MicResult {
      // A successful take is simply let go at the end of the job, which discards the recording; a
      // failed one is passed on as the reply's message.
      auto taken = mic->take(window);
      if (!taken) return std::unexpected(std::move(taken.error()));
      return {};
    };
    co_return co_await mic_on_pool(std::move(job));
  }
  if (call.op == "stop") {
    // Takes the recording as "cancel" does, but hands it on to be finished into a file, whose
    // record is the reply.
    auto taken = mic->take(window);
    if (!taken) co_return command_error(Error::command(std::move(taken.error())));
    auto file = co_await microphone::finish_recording(mic, std::move(*taken));
    if (!file) co_return command_error(Error::command(std::move(file.error())));
    co_return protocol::respond_value(*file);
  }
  co_return protocol::msgpack_err(fmt::format("unknown microphone op: {}", call.op));
}

// ---- assistant completion --------------------------------------------------------------------

rt::Task<Reply> serve_assistant_complete(RouteCall call) {
  auto assistants = call.runner->ctx.resolve<assistant::Assistants>();
  if (!assistants) co_return command_error(Error::command(std::string(kNoAssistant)));
  auto request = decode<Complete>(call.request.body);
  if (!request) co_return command_error(Error::from_decode(request.error()));
  // The prompts this window is offered, as the "prompts" route lists them.
  std::optional<assistant::WindowRights> rights;
  // Without a window no rights are passed on, which prompts_in and caller receive as none rather
  // than as empty rights.
  if (call.window) rights = assistant::WindowRights{call.window->scope, call.window->read_only};
  const std::vector<mcp::Prompt> prompts = assistants->prompts_in(rights);
  const auto prompt = std::ranges::find(prompts, request->prompt, &mcp::Prompt::name);
  if (prompt == prompts.end()) {
    co_return denied(fmt::format("`{}` isn't suggested here", request->prompt));
  }
  const auto argument =
      std::ranges::find(prompt->arguments, request->argument, &mcp::PromptArgument::name);
  if (argument == prompt->arguments.end()) {
    co_return denied(fmt::format("`{}` has no argument `{}`", request->prompt, request->argument));
  }
  // From here on, having nothing to suggest is an empty list and not an error: no completion
  // declared, no caller, arguments that don't fit, or a failed call.
  if (!argument->completion) co_return protocol::respond_strings({});
  const auto calling = assistants->caller(rights);
  if (!calling) co_return protocol::respond_strings({});
  const mcp::Completion completion = *argument->completion;
  // Finds the tool that supplies the values among those this caller has, so a completion can't run
  // a tool the window's caller lacks.
  auto source = agent::completion_source(completion, calling->tools);
  if (!source) co_return denied(source.error());
  const agent::Tool& tool = **source;
  // Matches the completion's arguments, including what was typed so far, to the tool's declared
  // arguments as a positional list.
  auto positions =
      agent::positional(tool.name, tool.arguments, completion.arguments(request->value));
  if (!positions) co_return protocol::respond_strings({});
  Bytes args = codec::msgpack::encode_json(nlohmann::json(std::move(*positions)));
  // The limit is that of the tool's ability, so suggestions count under the same exposure settings
  // as the ability itself.
  const mcp::Limit limit = assistants->settings().exposure().limit_for(tool.ability);
  // Named first (the co_await rule of tavro/rt/blocking.hpp).
  agent::AgentCall run{
      tool.name,   std::move(args), limit,          "assistant",
      "completed", tool.ability,    tool.read_only, middleware::Origin::assistant()};
  auto outcome = co_await agent::call(calling->caller, std::move(run));
  std::vector<std::string> values;
  if (outcome && *outcome) {
    // A result that can't be decoded is treated as null, and the completion picks its values from
    // that.
    values = completion.values(codec::msgpack::decode_json(**outcome).value_or(nullptr));
  }
  co_return protocol::respond_strings(values);
}

// ---- updater ---------------------------------------------------------------------------------

rt::Task<Reply> serve_update_check(RouteCall call) {
  auto running = call.runner->ctx.resolve<updater::running::RunningUpdater>();
  protocol::UpdateStatus status;
  if (!running) {
    // Failures of the check travel inside a normal status record, so the page reads one shape
    // whether or not there is an updater.
    status.error = std::string(kNoUpdater);
    co_return protocol::respond_update_status(status);
  }
  const std::string restart = running->asks_before_restart() ? "ask" : "now";
  // A version already staged is reported as ready at once, without running another check.
  if (auto staged = running->staged_version()) {
    status.available = true;
    status.version = std::move(staged);
    status.ready = true;
    status.restart = restart;
    co_return protocol::respond_update_status(status);
  }
  auto checked = co_await running->check();
  if (!checked) {
    // A check that succeeds but finds nothing matches neither branch and leaves the status at its
    // defaults.
    status.error = std::move(checked.error());
  } else if (*checked) {
    status.available = true;
    status.version = std::move((*checked)->version);
    status.notes = std::move((*checked)->notes);
    status.restart = restart;
  }
  co_return protocol::respond_update_status(status);
}

rt::Task<Reply> serve_update_install(RouteCall call) {
  if (auto running = call.runner->ctx.resolve<updater::running::RunningUpdater>()) {
    // The request's own executor is only the fallback; the runner's runtime is preferred when
    // there is one, as the work goes on after the reply.
    rt::Executor ex = co_await asio::this_coro::executor;
    if (call.runner->runtime) ex = *call.runner->runtime;
    // Detached: the install outlives its request.
    (void)rt::spawn(std::move(ex), run_updater_task(std::move(running)));
  }
  // Sent without waiting for the install, so it says nothing about how that ends.
  co_return protocol::respond_bool(true);
}

rt::Task<Reply> serve_update_restart(RouteCall call) {
  auto running = call.runner->ctx.resolve<updater::running::RunningUpdater>();
  if (!running) co_return protocol::msgpack_err(kNoUpdater);
  auto relaunched = running->relaunch();
  if (!relaunched) co_return protocol::msgpack_err(relaunched.error());
  co_return protocol::respond_bool(true);
}

// ---- diagnostics -----------------------------------------------------------------------------

rt::Task<std::optional<platform::Seen>> collect_windows(Ctx ctx, Sleep sleep) {
  // The list of windows is optional for the report: no windows service, a request that isn't
  // taken, a closed channel and a passed limit all give none, and the report is built without it.
  auto windows = ctx.resolve<platform::Windows>();
  if (!windows) co_return std::nullopt;
  auto [reply, answer] = rt::channel<platform::Seen>(1);
  if (!windows->window_list(std::move(reply))) co_return std::nullopt;
  auto waited = co_await receive_within(std::move(answer), kWindowListLimit, std::move(sleep));
  if (!waited || !*waited) co_return std::nullopt;
  co_return std::move(**waited);
}

rt::Task<Reply> serve_diagnostics(RouteCall call) {
  return serve_diagnostics_with(call, real_sleep());
}

rt::Task<Reply> serve_diagnostics_with(RouteCall call, Sleep sleep) {
  const Ctx ctx = call.runner->ctx;
  auto setup = ctx.resolve<diagnostics::Setup>();
  if (!setup) {
    co_return protocol::error_response_str(404, "off",
                                           "diagnostics are off: add App::diagnostics()");
  }
  // Checked before the windows are asked, so an unknown op doesn't wait for their answer.
  if (call.op != "text" && call.op != "save") {
    co_return protocol::error_response(404, "unknown",
                                       fmt::format("unknown diagnostics op: {}", call.op));
  }
  const bool save = call.op == "save";
  auto seen = co_await collect_windows(ctx, std::move(sleep));
  if (!save) {
    auto report = co_await diagnostics::build_report(*setup, ctx, std::move(seen));
    co_return protocol::respond_string(report);
  }
  auto saved = co_await diagnostics::save_report(*setup, ctx, std::move(seen));
  if (!saved) co_return protocol::error_response(500, "io", std::move(saved.error()));
  // A save can succeed and still hold no string; that is sent as an optional value and not as an
  // error.
  co_return protocol::respond_optional_string(*saved);
}

// ---- page errors -----------------------------------------------------------------------------

rt::Task<Reply> serve_page_error(RouteCall call) {
  auto report = decode<diagnostics::PageError>(call.request.body);
  if (!report) co_return protocol::error_response_str(400, "decode", "not a page error");
  auto errors = call.runner->ctx.resolve<diagnostics::PageErrors>();
  // With nowhere to keep errors the report is accepted and dropped, so the page doesn't see a
  // failure for reporting one.
  if (!errors) co_return protocol::respond_bool(true);
  const std::string label(label_of(call.window));
  // Counted per window label. The steady clock keeps a change of the system time from stretching
  // or cutting short the minute.
  const auto counted = errors->count(label, std::chrono::steady_clock::now());
  // Set apart from "over" so the warning is logged when the limit is first passed and not for each
  // report after it.
  if (counted.first_over) {
    log::log(log::Level::warn, "page",
             fmt::format("more than {} errors in `{}` in a minute: the rest of it aren't kept",
                         diagnostics::PageErrors::kPerMinute, label));
  }
  if (counted.over) {
    co_return protocol::error_response_str(429, "forbidden", "too many page errors this minute");
  }
  diagnostics::PageError kept = std::move(*report);
  // Cut before both logging and keeping, so neither holds an overlong text sent by a page.
  kept.message = text::truncate_chars(kept.message, kMaxMessage);
  if (kept.at) kept.at = text::truncate_chars(*kept.at, kMaxAt);
  const std::string at = kept.at ? fmt::format(" (at {})", *kept.at) : std::string();
  log::log(log::Level::error, "page",
           fmt::format("{} in `{}`: {}{}",
                       kept.is_rejection() ? "an unhandled rejection" : "an uncaught error", label,
                       kept.message, at));
  // Comes last because it moves the report away after the log line has used it. The stored time is
  // the system clock's, which can be shown as a date, unlike the steady one used for counting.
  errors->keep({label, std::chrono::system_clock::now(), std::move(kept)});
  co_return protocol::respond_bool(true);
}

}  // namespace tavro::shell::routes
