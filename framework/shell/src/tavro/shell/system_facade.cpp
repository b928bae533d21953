/*
 * Answers the page's calls to the desktop: opening targets, file dialogs, saving, the clipboard,
 * notifications and known paths. serve_system maps the op to a SysOp and gives the matching
 * coroutine the container and the body; that coroutine decodes what it needs, calls a service and
 * turns the outcome into a reply. Paths chosen in a dialog are granted in the run's registry, and
 * file_write names its target by such an id, so a save dialog has to come before the write.
 * Failures become error replies through failed.
 */
#include "tavro/shell/system_facade.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "tavro/files/registry.hpp"
#include "tavro/notifier/notifier.hpp"
#include "tavro/platform/clipboard.hpp"
#include "tavro/platform/dialogs.hpp"
#include "tavro/platform/known_paths.hpp"
#include "tavro/platform/opener.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/shell/facades.hpp"
#include "tavro/shell/system/records.hpp"
#include "tavro/text.hpp"

namespace tavro::shell::facades {

namespace {

namespace fs = std::filesystem;
namespace msgpack = codec::msgpack;

enum class SysOp : std::uint8_t {
  shell_open,
  dialog_open,
  dialog_save,
  file_write,
  clipboard_read,
  clipboard_write,
  clipboard_image,
  notify,
  paths,
};

// The size must equal the number of rows. A larger one would add rows with an empty name and the
// value 0, which is shell_open, and an empty op would then match them. A new op needs an
// enumerator, a row, a new size and a case in serve_system.
constexpr std::array<std::pair<std::string_view, SysOp>, 9> kOps = {{
    {"shell.open", SysOp::shell_open},
    {"dialog.open", SysOp::dialog_open},
    {"dialog.save", SysOp::dialog_save},
    {"file.write", SysOp::file_write},
    {"clipboard.read", SysOp::clipboard_read},
    {"clipboard.write", SysOp::clipboard_write},
    {"clipboard.image", SysOp::clipboard_image},
    {"notify", SysOp::notify},
    {"paths", SysOp::paths},
}};

std::optional<SysOp> sys_op(std::string_view op) {
  for (const auto& [name, value] : kOps) {
    if (name == op) return value;
  }
  return std::nullopt;
}

// The bound service, else the build's own.
template <class T, class Default>
std::shared_ptr<T> bound_or(const Ctx& ctx) {
  // The fallback is made anew for each call, so its members cannot carry anything from one request
  // to the next.
  if (auto found = ctx.resolve<T>()) return found;
  return std::make_shared<Default>();
}

std::vector<platform::FileFilter> filters_of(std::vector<system::Filter> filters) {
  std::vector<platform::FileFilter> out;
  out.reserve(filters.size());
  for (auto& f : filters) out.push_back({std::move(f.name), std::move(f.extensions)});
  return out;
}

// An absent text stays absent, while an empty one becomes an empty path; the panel can tell the
// two apart.
std::optional<fs::path> path_of(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return fs::path(std::move(*text));
}

Reply failed(std::string_view message) {
  return protocol::msgpack_err(message);
}

// Call it only with a failed decode: reading error() of an expected that holds a value is
// undefined.
template <class T>
Reply undecodable(const std::expected<T, msgpack::DecodeError>& decoded) {
  return failed(decoded.error().message());
}

// The policy is the runner's security settings, which the request's task keeps alive.
rt::Task<Reply> shell_open(const security::Policy& policy, Ctx ctx, Bytes body) {
  auto target = msgpack::read<std::string>(body);
  if (!target) co_return undecodable(target);
  // The target moves into the closure because the check runs on the blocking pool, where
  // open_target may have to ask the file system. The policy is only referenced, so it must outlive
  // the job.
  auto check = [&policy, target = std::move(*target)] { return open_target(policy, target); };
  auto resolved = co_await rt::blocking(std::move(check));
  if (!resolved) co_return failed(resolved.error());
  const auto opener = bound_or<platform::Opener, platform::SystemOpener>(ctx);
  // Opens the text that open_target returned, not the one the page sent, so the opener gets the
  // trimmed URL or the resolved path that was checked.
  const auto opened = co_await opener->open(std::move(*resolved));
  if (!opened) co_return failed(opened.error());
  co_return protocol::respond_nil();
}

rt::Task<Reply> dialog_open(Ctx ctx, Bytes body) {
  auto request = msgpack::read<system::OpenDialog>(body);
  if (!request) co_return undecodable(request);
  platform::OpenPanel panel;
  panel.title = std::move(request->title);
  panel.start_dir = path_of(std::move(request->start_dir));
  panel.filters = filters_of(std::move(request->filters));
  panel.folders = request->directory;
  panel.multiple = request->multiple;
  const auto dialogs = bound_or<platform::Dialogs, platform::HeadlessDialogs>(ctx);
  auto chosen = co_await dialogs->open(std::move(panel));
  if (!chosen) co_return failed(chosen.error());
  // Still readable after the moves above, since `directory` is a plain bool. The kind is recorded
  // with each grant, so folders and files stay distinguishable later.
  const auto kind = request->directory ? files::ChosenKind::folder : files::ChosenKind::open;
  const auto grants = files::registry_in(ctx);
  std::vector<files::ChosenFile> granted;
  granted.reserve(chosen->size());
  // Grants are made only after the dialog has succeeded and keep the order of the choice; an empty
  // choice gives an empty list, not an error.
  for (const auto& path : *chosen) granted.push_back(grants->grant(path, kind));
  co_return protocol::respond_documents(granted);
}

rt::Task<Reply> dialog_save(Ctx ctx, Bytes body) {
  auto request = msgpack::read<system::SaveDialog>(body);
  if (!request) co_return undecodable(request);
  platform::SavePanel panel;
  panel.title = std::move(request->title);
  panel.default_name = std::move(request->default_name);
  panel.filters = filters_of(std::move(request->filters));
  panel.start_dir = path_of(std::move(request->start_dir));
  const auto dialogs = bound_or<platform::Dialogs, platform::HeadlessDialogs>(ctx);
  auto chosen = co_await dialogs->save(std::move(panel));
  if (!chosen) co_return failed(chosen.error());
  // Two levels are unpacked here: the outer one held an error, answered above, and the inner one
  // is empty when no file was chosen, which is answered with nil.
  if (!*chosen) co_return protocol::respond_nil();
  co_return protocol::respond_value(
      files::registry_in(ctx)->grant(**chosen, files::ChosenKind::save));
}

rt::Task<Reply> file_write(Ctx ctx, Bytes body) {
  auto request = msgpack::read<system::FileWrite>(body);
  if (!request) co_return undecodable(request);
  // The closure owns the registry handle and the decoded request, so the blocking job depends on
  // nothing in this frame. The registry is looked up here, before the job starts.
  auto write = [grants = files::registry_in(ctx), request = std::move(*request)] {
    return files::write_saved(*grants, request.id, request.bytes.data);
  };
  const auto written = co_await rt::blocking(std::move(write));
  if (!written) co_return failed(written.error());
  co_return protocol::respond_string(*written);
}

// Expects one of the three clipboard ops; whatever is neither read nor write is handled as the
// image.
rt::Task<Reply> clipboard(Ctx ctx, SysOp op, Bytes body) {
  const auto board = bound_or<platform::Clipboard, platform::HeadlessClipboard>(ctx);
  // Reading replies with text and ignores the body, so it returns before the part shared by the
  // two writes.
  if (op == SysOp::clipboard_read) {
    const auto text = co_await board->read_text();
    if (!text) co_return failed(text.error());
    co_return protocol::respond_string(*text);
  }
  // Starts out as success and is overwritten by whichever write runs; an undecodable body returns
  // before the clipboard is changed.
  std::expected<void, std::string> done;
  if (op == SysOp::clipboard_write) {
    auto text = msgpack::read<std::string>(body);
    if (!text) co_return undecodable(text);
    done = co_await board->write_text(std::move(*text));
  } else {
    auto png = system::decode_bytes(body);
    if (!png) co_return undecodable(png);
    done = co_await board->write_png(std::move(png->data));
  }
  if (!done) co_return failed(done.error());
  co_return protocol::respond_nil();
}

// No click action: the notification is the page's whole message, and a notice shown without
// one is answered only once the notification service has taken or refused it. That wait runs
// on the blocking pool.
rt::Task<Reply> notify(Ctx ctx, Bytes body) {
  auto request = msgpack::read<system::Notification>(body);
  if (!request) co_return undecodable(request);
  // Unlike the dialogs and the clipboard there is no fallback: without a bound notifier the page
  // gets an error.
  auto notifier = ctx.resolve<notifier::Notifier>();
  if (!notifier) co_return failed(notifier::kNoNotifications);
  // Mutable because the call moves the title and the body out of the captured request, so the
  // closure is good for one run only.
  auto show = [notifier = std::move(notifier), request = std::move(*request)]() mutable {
    return notifier->show({std::move(request.title), std::move(request.body)}, nullptr);
  };
  const auto shown = co_await rt::blocking(std::move(show));
  if (!shown) co_return failed(shown.error());
  co_return protocol::respond_nil();
}

}  // namespace

// Checks a path twice, as written and as resolved. If "/docs/link" is a symbolic link to
// "/etc/hosts", the first check judges the link's own name and the second judges "/etc/hosts". A
// URL is checked once and returned trimmed. It blocks on the file system, so shell_open runs it on
// the blocking pool.
std::expected<std::string, std::string> open_target(const security::Policy& policy,
                                                    std::string_view target) {
  if (auto allowed = policy.allows_open(target); !allowed) {
    return std::unexpected(allowed.error().display());
  }
  // Trimmed before the test for "/": with its leading space, " /tmp/a" would otherwise be taken
  // for a URL and skip the resolving.
  const std::string_view checked = text::trim_unicode(target);
  // An admitted target that does not begin with "/" is a URL of an allowed scheme.
  if (!checked.starts_with('/')) return std::string(checked);
  std::error_code ec;
  // canonical follows links and removes "." and "..", and it needs the target to exist. The
  // error_code form reports a missing one as a value instead of throwing.
  const fs::path real = fs::canonical(fs::path(std::string(checked)), ec);
  if (ec) return std::unexpected(std::string(kNoSuchTarget));
  std::string resolved = real.string();
  // Without this second check a link in an admitted place could lead to a target the policy
  // refuses.
  if (auto allowed = policy.allows_open(resolved); !allowed) {
    return std::unexpected(allowed.error().display());
  }
  return resolved;
}

rt::Task<Reply> serve_system(RouteCall call) {
  const auto op = sys_op(call.op);
  if (!op) co_return failed(fmt::format("unknown system op: {}", call.op));
  const Ctx ctx = call.runner->ctx;
  // Moves the body out of the router's own Request, to which the call only refers;
  // `call.request.body` must not be read after this.
  Bytes body = std::move(call.request.body);
  switch (*op) {
    case SysOp::shell_open:
      // The settings go by reference; the runner handle held by the awaiting request keeps them
      // alive until shell_open is done.
      co_return co_await shell_open(call.runner->security, ctx, std::move(body));
    case SysOp::dialog_open:
      co_return co_await dialog_open(ctx, std::move(body));
    case SysOp::dialog_save:
      co_return co_await dialog_save(ctx, std::move(body));
    case SysOp::file_write:
      co_return co_await file_write(ctx, std::move(body));
    case SysOp::clipboard_read:
    case SysOp::clipboard_write:
    case SysOp::clipboard_image:
      co_return co_await clipboard(ctx, *op, std::move(body));
    case SysOp::notify:
      co_return co_await notify(ctx, std::move(body));
    // Takes no input, so the body is dropped undecoded.
    case SysOp::paths:
      co_return respond_paths(platform::known_paths());
  }
  // No enumerator gets here, as each has its case above, but a coroutine that returns a Reply must
  // not run off its end.
  co_return failed(fmt::format("unknown system op: {}", call.op));
}

}  // namespace tavro::shell::facades
