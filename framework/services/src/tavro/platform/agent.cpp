/*
 * Turns an agent definition into a systemd service and timer pair and keeps that pair in step with
 * the user's service manager. The unit texts are built first, then install writes both files,
 * reloads systemd, enables the timer and asks systemd what it made of them. A failure once writing
 * has begun goes through remove, which tries to delete both files. The unit folder and the
 * systemctl function are the only state and no lock guards the files, so calls for the same agent
 * must not overlap.
 */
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
  // Doubling keeps the sign literal: "50% done" is written "50%% done" and read back with one
  // sign.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// What systemd refuses in an executable's path, however it is quoted or escaped.
bool unsafe_for_exec(unsigned char byte) {
  return byte < 0x20 || byte == 0x7f || byte == '"' || byte == '\\' || byte == '\'';
}

bool has_control(std::string_view text) {
  for (const char c : text) {
    // Without the cast, the bytes of a multi-byte character would be negative where char is
    // signed, and would count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string unit_name(std::string_view name, std::string_view suffix) {
  return std::string(name) + std::string(suffix);
}

std::string c_escape(unsigned char byte) {
  return fmt::format("\\x{:02x}", byte);
}

}  // namespace

// Builds the word one UTF-8 character at a time between two quotes. The argument a"$5% becomes
// "a\"$$5%%"; an empty word becomes "", so an empty argument keeps its place.
std::expected<std::string, std::string> exec_word(std::string_view word, Word kind) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < word.size()) {
    const std::size_t start = i;
    const auto scalar = tavro::text::next_scalar(word, i);
    if (!scalar) {
      // A byte that is not UTF-8 is said as itself: the unit names the file that exists.
      out += c_escape(static_cast<unsigned char>(word[start]));
      i = start + 1;
      continue;
    }
    // The first byte is enough to pick a case: the characters treated apart are all ASCII, and a
    // longer character starts at 0x80 or above, so it reaches the default and is copied whole.
    const auto byte = static_cast<unsigned char>(word[start]);
    // Returns before the switch, so its backslash, double quote and control cases are reached by
    // arguments only.
    if (kind == Word::program && unsafe_for_exec(byte)) {
      return std::unexpected(fmt::format(
          "The background runner cannot start {}: systemd does not run a program whose path "
          "holds a quote, a backslash or a control character. Move the application to a folder "
          "whose path has none of them, then turn the runner on again.",
          tavro::text::utf8_lossy(word)));
    }
    switch (byte) {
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
          out += c_escape(byte);
        } else {
          out.append(word.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}

std::expected<std::string, std::string> service_text(const Definition& d) {
  auto exec = exec_word(d.program.native(), Word::program);
  if (!exec) return std::unexpected(std::move(exec.error()));
  // Each argument is quoted apart, so a space inside one does not split it in two.
  for (const std::string& arg : d.args) {
    auto word = exec_word(arg, Word::argument);
    if (!word) return std::unexpected(std::move(word.error()));
    *exec += ' ';
    *exec += *word;
  }
  std::string text =
      fmt::format("[Unit]\nDescription={}\n\n[Service]\nType=oneshot\nExecStart={}\nNice=10\n",
                  without_specifiers(d.description), *exec);
  if (!d.log.empty()) {
    // The log's path stands in the unit as it is: systemd reads no quotes or escapes there.
    const std::string& log = d.log.native();
    if (has_control(log) || !tavro::text::valid_utf8(log)) {
      return std::unexpected(fmt::format(
          "The background runner cannot write its log to {}: a systemd unit cannot name a file "
          "whose path holds a control character or bytes that are not UTF-8.",
          tavro::text::utf8_lossy(log)));
    }
    // Quoting does not apply here, but specifiers are still expanded, so percent signs are
    // doubled.
    text += fmt::format("StandardOutput=append:{0}\nStandardError=append:{0}\n",
                        without_specifiers(log));
  }
  return text;
}

// OnActiveSec=0 gives the run at load; OnUnitActiveSec counts from the service's last activation,
// so an interval of 900 repeats it about every fifteen minutes.
std::string timer_text(const Definition& d) {
  return fmt::format(
      "[Unit]\nDescription={}\n\n[Timer]\nOnActiveSec=0\nOnUnitActiveSec={}\nUnit={}\n\n"
      "[Install]\nWantedBy=timers.target\n",
      without_specifiers(d.description), d.interval.count(), unit_name(d.name, ".service"));
}

fs::path user_unit_dir() {
  if (auto root = xdg_root("XDG_CONFIG_HOME", ".config")) return *root / "systemd" / "user";
  // Without a configuration root the folder is relative to the working directory.
  return fs::path(".") / ".config" / "systemd" / "user";
}

Systemctl system_systemctl() {
  return [](std::vector<std::string> args) -> std::expected<std::string, std::string> {
    std::vector<std::string> argv{"systemctl", "--user"};
    for (std::string& arg : args) argv.push_back(std::move(arg));
    auto end = run_program(argv);
    if (!end) return std::unexpected("systemctl: " + end.error());
    if (!end->success) {
      // The trimmed view points into a temporary, so it is copied into a string within the same
      // expression.
      return std::unexpected(
          std::string(tavro::text::trim_unicode(tavro::text::utf8_lossy(end->error))));
    }
    return std::move(end->output);
  };
}

SystemdAgents::SystemdAgents(fs::path unit_dir, Systemctl systemctl)
    : unit_dir_(std::move(unit_dir)), systemctl_(std::move(systemctl)) {}

fs::path SystemdAgents::definition_path(std::string_view name) const {
  return unit_dir_ / unit_name(name, ".service");
}

// Installing over an existing agent replaces its files. A definition refused by service_text
// leaves the earlier agent untouched, while a later failure removes it too.
std::expected<void, std::string> SystemdAgents::install(const Definition& d) {
  // What a unit cannot say is refused before anything is written.
  auto service = service_text(d);
  if (!service) return std::unexpected(std::move(service.error()));
  std::error_code error;
  fs::create_directories(unit_dir_, error);
  if (error)
    return std::unexpected(
        fmt::format("could not create {}: {}", unit_dir_.string(), error.message()));
  if (!d.log.empty()) fs::create_directories(d.log.parent_path(), error);  // the journal otherwise

  const fs::path timer = unit_dir_ / unit_name(d.name, ".timer");
  for (const auto& [file, text] :
       {std::pair{definition_path(d.name), *service}, std::pair{timer, timer_text(d)}}) {
    // Cleared so that a failed write does not report an error left by some earlier call.
    errno = 0;
    if (!tavro::files::write_whole_file(file, text)) {
      // Saved before remove runs, since its file and systemctl calls may change errno; EIO stands
      // in when the write set none.
      const int cause = errno == 0 ? EIO : errno;
      (void)remove(d.name);
      return std::unexpected(
          fmt::format("could not write {}: {}", file.string(), std::strerror(cause)));
    }
  }
  const std::string timer_unit = unit_name(d.name, ".timer");
  (void)systemctl_({"disable", "--now", timer_unit});  // an agent loaded before goes first
  // The reload comes before enabling so that systemd works from the files just written, not from
  // units it read earlier. If it fails, enabling is skipped.
  auto loaded = systemctl_({"daemon-reload"});
  if (loaded) loaded = systemctl_({"enable", "--now", timer_unit});
  if (!loaded) {
    (void)remove(d.name);
    return std::unexpected("systemctl --user enable failed: " + loaded.error());
  }
  // The runner is installed only when the service manager says so: both units loaded (a unit
  // it cannot read is "bad-setting") and the timer enabled.
  if (auto taken = taken_by_systemd(d.name); !taken) {
    (void)remove(d.name);
    return std::unexpected(std::move(taken.error()));
  }
  return {};
}

// Asks about both units first, then about the timer alone, because the service has no install
// section and is started by the timer.
std::expected<void, std::string> SystemdAgents::taken_by_systemd(std::string_view name) {
  const auto refused = [](const std::string& unit, std::string_view state) {
    return std::unexpected(
        fmt::format("systemd did not take the background runner ({}: {}), so it is not installed.",
                    unit, state));
  };
  for (const std::string& unit : {unit_name(name, ".service"), unit_name(name, ".timer")}) {
    auto state = systemctl_({"show", "--property=LoadState", "--value", unit});
    if (!state) return refused(unit, state.error());
    const std::string_view said = tavro::text::trim_unicode(*state);
    if (said != "loaded") return refused(unit, said.empty() ? "not loaded" : said);
  }
  const std::string timer = unit_name(name, ".timer");
  auto enabled = systemctl_({"is-enabled", timer});
  // Both branches view text held by `enabled`, so `said` stays valid. A failed call that wrote no
  // error text is reported as "not enabled".
  const std::string_view said =
      tavro::text::trim_unicode(enabled ? std::string_view(*enabled) : enabled.error());
  if (!enabled || said != "enabled") return refused(timer, said.empty() ? "not enabled" : said);
  return {};
}

// The timer is stopped while its unit file still exists, and systemd reloads after the deletion to
// forget both units. Systemctl failures are ignored, so an agent that was never loaded can be
// removed; only a failed deletion is an error.
std::expected<void, std::string> SystemdAgents::remove(std::string_view name) {
  (void)systemctl_({"disable", "--now", unit_name(name, ".timer")});
  std::string failure;
  for (const fs::path& file : {definition_path(name), unit_dir_ / unit_name(name, ".timer")}) {
    std::error_code error;
    fs::remove(file, error);  // a file that is not there is no error
    // The loop goes on after a failure so the other file is still tried; the first message is
    // kept.
    if (error && failure.empty()) failure = error.message();
  }
  (void)systemctl_({"daemon-reload"});
  if (!failure.empty()) {
    return std::unexpected("could not remove the agent definition: " + failure);
  }
  return {};
}

// Looks only at the service file on disk, not at whether systemd has loaded it or the timer is
// enabled. A missing file or one that is not UTF-8 counts as not installed.
bool SystemdAgents::installed_for(std::string_view name, const fs::path& program) const {
  std::ifstream in(definition_path(name), std::ios::binary);
  if (!in) return false;
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  if (!tavro::text::valid_utf8(text)) return false;
  // The quoted word ends with its closing quote, so another program's path never matches.
  const auto word = exec_word(program.native(), Word::program);
  // The path must pass through the same quoting as in service_text: /opt/100%/app is searched for
  // as ExecStart="/opt/100%%/app". Arguments after the word do not matter.
  return word && text.find("ExecStart=" + *word) != std::string::npos;
}

std::shared_ptr<Agents> user_agents() {
  return std::make_shared<SystemdAgents>(user_unit_dir(), system_systemctl());
}

}  // namespace tavro::platform::agent
