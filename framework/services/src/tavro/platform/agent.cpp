#include "tavro/platform/agent.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "tavro/files/write.hpp"
#include "tavro/platform/paths.hpp"
#include "tavro/platform/program.hpp"
#include "tavro/text.hpp"

namespace tavro::platform::agent {

namespace fs = std::filesystem;

namespace {

// "%" starts a specifier wherever it stands in a unit file.
std::string without_specifiers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

bool has_control(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string unit_name(std::string_view name, std::string_view suffix) {
  return std::string(name) + std::string(suffix);
}

}  // namespace

std::string exec_word(std::string_view word, Word kind) {
  const std::string text = tavro::text::utf8_lossy(word);
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '%':
        out += "%%";
        break;
      case '$':
        out += kind == Word::argument ? "$$" : "$";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\x{:02x}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string service_text(const Definition& d) {
  std::string exec = exec_word(d.program.string(), Word::program);
  for (const std::string& arg : d.args) {
    exec += ' ';
    exec += exec_word(arg, Word::argument);
  }
  std::string text =
      fmt::format("[Unit]\nDescription={}\n\n[Service]\nType=oneshot\nExecStart={}\nNice=10\n",
                  without_specifiers(d.description), exec);
  // A log path a unit file cannot hold leaves the output to the journal.
  const std::string log = tavro::text::utf8_lossy(d.log.string());
  if (!log.empty() && !has_control(log)) {
    text += fmt::format("StandardOutput=append:{0}\nStandardError=append:{0}\n",
                        without_specifiers(log));
  }
  return text;
}

std::string timer_text(const Definition& d) {
  return fmt::format(
      "[Unit]\nDescription={}\n\n[Timer]\nOnActiveSec=0\nOnUnitActiveSec={}\nUnit={}\n\n"
      "[Install]\nWantedBy=timers.target\n",
      without_specifiers(d.description), d.interval.count(), unit_name(d.name, ".service"));
}

fs::path user_unit_dir() {
  if (auto root = xdg_root("XDG_CONFIG_HOME", ".config")) return *root / "systemd" / "user";
  return fs::path(".") / ".config" / "systemd" / "user";
}

Systemctl system_systemctl() {
  return [](std::vector<std::string> args) -> std::expected<void, std::string> {
    std::vector<std::string> argv{"systemctl", "--user"};
    for (std::string& arg : args) argv.push_back(std::move(arg));
    auto end = run_program(argv);
    if (!end) return std::unexpected("systemctl: " + end.error());
    if (!end->success) {
      return std::unexpected(
          std::string(tavro::text::trim_unicode(tavro::text::utf8_lossy(end->error))));
    }
    return {};
  };
}

SystemdAgents::SystemdAgents(fs::path unit_dir, Systemctl systemctl)
    : unit_dir_(std::move(unit_dir)), systemctl_(std::move(systemctl)) {}

fs::path SystemdAgents::definition_path(std::string_view name) const {
  return unit_dir_ / unit_name(name, ".service");
}

std::expected<void, std::string> SystemdAgents::install(const Definition& d) {
  std::error_code error;
  fs::create_directories(unit_dir_, error);
  if (error)
    return std::unexpected(
        fmt::format("could not create {}: {}", unit_dir_.string(), error.message()));
  if (!d.log.empty()) fs::create_directories(d.log.parent_path(), error);  // the journal otherwise

  const fs::path timer = unit_dir_ / unit_name(d.name, ".timer");
  for (const auto& [file, text] :
       {std::pair{definition_path(d.name), service_text(d)}, std::pair{timer, timer_text(d)}}) {
    errno = 0;
    if (!tavro::files::write_whole_file(file, text)) {
      const int cause = errno == 0 ? EIO : errno;
      return std::unexpected(
          fmt::format("could not write {}: {}", file.string(), std::strerror(cause)));
    }
  }
  const std::string timer_unit = unit_name(d.name, ".timer");
  (void)systemctl_({"disable", "--now", timer_unit});  // an agent loaded before goes first
  auto loaded = systemctl_({"daemon-reload"});
  if (loaded) loaded = systemctl_({"enable", "--now", timer_unit});
  if (!loaded) return std::unexpected("systemctl --user enable failed: " + loaded.error());
  return {};
}

std::expected<void, std::string> SystemdAgents::remove(std::string_view name) {
  (void)systemctl_({"disable", "--now", unit_name(name, ".timer")});
  std::string failure;
  for (const fs::path& file : {definition_path(name), unit_dir_ / unit_name(name, ".timer")}) {
    std::error_code error;
    fs::remove(file, error);  // a file that is not there is no error
    if (error && failure.empty()) failure = error.message();
  }
  (void)systemctl_({"daemon-reload"});
  if (!failure.empty()) {
    return std::unexpected("could not remove the agent definition: " + failure);
  }
  return {};
}

bool SystemdAgents::installed_for(std::string_view name, const fs::path& program) const {
  std::ifstream in(definition_path(name), std::ios::binary);
  if (!in) return false;
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  if (!tavro::text::valid_utf8(text)) return false;
  // The quoted word ends with its closing quote, so another program's path never matches.
  return text.find("ExecStart=" + exec_word(program.string(), Word::program)) != std::string::npos;
}

std::shared_ptr<Agents> user_agents() {
  return std::make_shared<SystemdAgents>(user_unit_dir(), system_systemctl());
}

}  // namespace tavro::platform::agent
