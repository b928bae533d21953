// App::run: the one entry point of a configured App. The first check that applies decides the
// mode; later ones are not looked at.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tavro/app.hpp"
#include "tavro/documents/documents.hpp"
#include "tavro/exit.hpp"
#include "tavro/instance.hpp"
#include "tavro/platform/process.hpp"

namespace tavro {

namespace {

// Writes the whole text to the file (created or truncated) with one write of the whole file; a
// failure is the operating system's message and may leave a partial file.
std::expected<void, Error> write_output(const std::string& path, std::string_view text) {
  // O_TRUNC empties an existing file at once, so a failure further down loses its old content. The
  // umask may narrow the 0644 mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::unexpected(Error::io(std::error_code(errno, std::system_category()).message()));
  std::error_code failed;
  // write() may take only part of the text. With 10 bytes left and a result of 4, the next round
  // writes the remaining 6.
  while (!text.empty() && !failed) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // An interrupted call is simply tried again; any other error sets failed, which ends the
      // loop.
      if (errno != EINTR) failed = std::error_code(errno, std::system_category());
      continue;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some errors show up only on closing. An earlier write error is kept, as it is the first cause.
  if (::close(fd) != 0 && !failed) failed = std::error_code(errno, std::system_category());
  if (failed) return std::unexpected(Error::io(failed.message()));
  return {};
}

// The text is tested before the file is opened, so a failed description leaves an existing file
// untouched.
std::expected<void, Error> write_result(const std::string& path,
                                        const std::expected<std::string, Error>& text) {
  if (!text) return std::unexpected(text.error());
  return write_output(path, std::string_view(*text));
}

// The first argument that is a link of the application's scheme.
std::optional<std::string> url_in_args(const std::vector<std::string>& args,
                                       const std::string& scheme) {
  const std::string prefix = scheme + "://";
  for (const auto& arg : args) {
    if (arg.starts_with(prefix)) return arg;
  }
  return std::nullopt;
}

// The documents among the arguments that the app opens, resolved against the working folder.
std::vector<std::string> accepted_documents(const std::vector<std::string>& args,
                                            const std::optional<std::string>& scheme,
                                            const std::vector<std::string>& extensions) {
  // The error code form does not throw. If the working folder can't be read, the paths are
  // resolved against an empty one.
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) cwd.clear();
  std::vector<std::string> out;
  for (const auto& path : documents::paths_in_args(args, scheme, cwd)) {
    if (auto accepted = documents::accepts(extensions, path)) out.push_back(std::move(*accepted));
  }
  return out;
}

}  // namespace

// The first two outputs come before the check for problems, so a faulty configuration can still be
// described. The modes after it can count on an App without known problems. The App is consumed,
// as the MCP, database and window modes take it whole.
std::expected<void, Error> App::run() && {
  if (auto path = platform::env("TAVRO_BUNDLE_INSPECT")) {
    return write_result(*path, bundle_description());
  }
  if (auto path = platform::env("TAVRO_CHECK")) {
    std::expected<std::string, Error> report;
    // check_shape returns an object and dump(2) turns it into indented text. Either may throw a
    // JSON exception, which becomes an ordinary error here.
    try {
      report = check_shape().dump(2);
    } catch (const nlohmann::json::exception& e) {
      report = std::unexpected(Error::io(e.what()));
    }
    return write_result(*path, report);
  }
  if (auto found = problems(); !found.empty()) {
    return std::unexpected(Error::problems(std::move(found)));
  }
  if (exit_signals_) exit::platform::install();  // installs once per process

  const auto args = platform::process_args();
  const bool mcp_flag = std::find(args.begin(), args.end(), "--mcp") != args.end();
  // The variable counts only with the exact value "stdio"; unset or different, it leaves the
  // decision to the flag.
  if (mcp_flag || platform::env_utf8("TAVRO_MCP") == "stdio") {
    // Copied out first, because the call moves the whole App, and this member with it, while the
    // mode is still running.
    auto mode = mcp_mode_;
    auto served = mode ? mode->run_mcp(std::move(*this))
                       : std::expected<void, Error>(
                           std::unexpected(Error::kind("unavailable", std::string(app::kNoMcp))));
    // The hooks run after a failure as well as a success. Among them is the one that closes the
    // pool the headless server opened.
    exit::run();
    return served;
  }

  // A true result from hand_over ends this process successfully, with its link and documents in
  // the payload. The MCP launch is decided above, so it is not handed over here.
  if (single_instance_) {
    std::optional<std::string> url;
    if (deep_link_scheme_) url = url_in_args(args, *deep_link_scheme_);
    std::vector<std::string> files;
    if (!opens_.empty()) files = accepted_documents(args, deep_link_scheme_, opens_);
    if (instance::hand_over(display_name(), instance::make_payload(url, files))) return {};
  }

  // The text is generated in full before the file is opened, so a generator failure does not empty
  // the old bindings. The note goes to standard error and leaves standard output unused.
  if (auto path = platform::env("TAVRO_CODEGEN_OUT")) {
    const auto translator = translator_from_bindings();
    auto text = write_bindings(translator.get());
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto written = write_output(*path, std::string_view(*text)); !written) return written;
    const std::string note = fmt::format("codegen: wrote {} ({} bytes)\n", *path, text->size());
    std::fwrite(note.data(), 1, note.size(), stderr);
    return {};
  }
  if (auto path = platform::env("TAVRO_MCP_INSPECT")) return write_result(*path, mcp_tool_list());
  if (auto path = platform::env("TAVRO_ASSISTANT_INSPECT")) {
    return write_result(*path, assistant_tool_list());
  }

  auto command = platform::env_utf8("TAVRO_MIGRATE");
  // Only the presence of the variable matters, not its text. Either variable alone is enough to
  // enter the database mode, which is given both.
  const bool seed = platform::env_utf8("TAVRO_SEED").has_value();
  if (command || seed) return std::move(*this).run_database_cli(std::move(command), seed);

  if (!window_mode_) {
    return std::unexpected(Error::kind("unavailable", std::string(app::kNoWindow)));
  }
  // Copied out for the same reason as the MCP mode: the App is moved into the call.
  auto mode = window_mode_;
  return mode->run_event_loop(std::move(*this));
}

}  // namespace tavro
