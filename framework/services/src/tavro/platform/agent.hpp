#pragma once

// A per-user background agent: a program the session's service manager starts on an interval
// and once when the agent is loaded, also while the application is closed. On Linux it is a
// systemd user service with its timer in the user's unit folder ($XDG_CONFIG_HOME/systemd/user,
// else ~/.config/systemd/user), switched on and off with `systemctl --user` (run with an argument
// vector, never through a shell). `Agents` is the interface; `SystemdAgents` writes the units
// and hands each systemctl call to its `Systemctl`, the real program or, in tests, a recorder.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::platform::agent {

// What the agent runs, and how often.
struct Definition {
  std::string name;               // the units' stem, e.g. "com.example.tick"
  std::string description;        // one line for the unit files
  std::filesystem::path program;  // absolute
  std::vector<std::string> args;  // after the program
  std::chrono::seconds interval{900};
  std::filesystem::path log;  // both output streams are appended here; empty: the journal
};

// One word of an ExecStart line as systemd reads it back unchanged: in double quotes, "%"
// written "%%", bytes that are not UTF-8 and control characters as C escapes ("\xff"); in an
// argument also backslash and double quote escaped and "$" written "$$" (the program's path is
// not expanded). systemd runs no program whose path holds a quote, a backslash or a control
// character, however written: such a path is refused with a sentence for the user.
enum class Word { program, argument };
[[nodiscard]] std::expected<std::string, std::string> exec_word(std::string_view word, Word kind);

// The unit files' texts: "<name>.service" (a one-shot run of the program, both output streams
// appended to the log) and "<name>.timer" (at load, then every interval). The service's text is
// the sentence of what a unit cannot say: a program's path (above) or a log path that holds a
// control character or bytes that are not UTF-8, which systemd takes as they stand.
[[nodiscard]] std::expected<std::string, std::string> service_text(const Definition& definition);
[[nodiscard]] std::string timer_text(const Definition& definition);

// The user's unit folder.
[[nodiscard]] std::filesystem::path user_unit_dir();

class Agents {
 public:
  virtual ~Agents() = default;
  // The file that defines the agent (its service unit).
  [[nodiscard]] virtual std::filesystem::path definition_path(std::string_view name) const = 0;
  // Writes the definition and (re)loads it, and reads back from the service manager that it
  // took it; an error text for the user, with nothing left installed.
  virtual std::expected<void, std::string> install(const Definition& definition) = 0;
  // Unloads the agent and deletes its definition; a missing definition is no error.
  virtual std::expected<void, std::string> remove(std::string_view name) = 0;
  // Whether a definition exists that starts `program`.
  [[nodiscard]] virtual bool installed_for(std::string_view name,
                                           const std::filesystem::path& program) const = 0;
};

// One `systemctl --user` call: the arguments after "--user"; what it wrote on standard output,
// or an error text when it cannot be started ("systemctl: <system error>") or ends
// unsuccessfully (its standard error, trimmed).
using Systemctl = std::function<std::expected<std::string, std::string>(std::vector<std::string>)>;

// The real program.
[[nodiscard]] Systemctl system_systemctl();

class SystemdAgents final : public Agents {
 public:
  explicit SystemdAgents(std::filesystem::path unit_dir, Systemctl systemctl);

  [[nodiscard]] std::filesystem::path definition_path(std::string_view name) const override;
  std::expected<void, std::string> install(const Definition& definition) override;
  std::expected<void, std::string> remove(std::string_view name) override;
  [[nodiscard]] bool installed_for(std::string_view name,
                                   const std::filesystem::path& program) const override;

 private:
  // Whether the service manager loaded both units and enabled the timer; the sentence when not.
  std::expected<void, std::string> taken_by_systemd(std::string_view name);

  std::filesystem::path unit_dir_;
  Systemctl systemctl_;
};

// The agents of this user: units in `user_unit_dir()`, the real systemctl.
[[nodiscard]] std::shared_ptr<Agents> user_agents();

}  // namespace tavro::platform::agent
