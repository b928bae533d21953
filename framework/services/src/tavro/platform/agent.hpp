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

// One word of an ExecStart line as systemd reads it back unchanged: in double quotes, with
// backslash, double quote and control characters escaped and "%" written "%%"; in an argument
// (not in the program's path, which systemd does not expand) "$" is written "$$". Bytes that are
// not UTF-8 become U+FFFD.
enum class Word { program, argument };
[[nodiscard]] std::string exec_word(std::string_view word, Word kind);

// The unit files' texts: "<name>.service" (a one-shot run of the program) and "<name>.timer"
// (at load, then every interval).
[[nodiscard]] std::string service_text(const Definition& definition);
[[nodiscard]] std::string timer_text(const Definition& definition);

// The user's unit folder.
[[nodiscard]] std::filesystem::path user_unit_dir();

class Agents {
 public:
  virtual ~Agents() = default;
  // The file that defines the agent (its service unit).
  [[nodiscard]] virtual std::filesystem::path definition_path(std::string_view name) const = 0;
  // Writes the definition and (re)loads it; an error text for the user.
  virtual std::expected<void, std::string> install(const Definition& definition) = 0;
  // Unloads the agent and deletes its definition; a missing definition is no error.
  virtual std::expected<void, std::string> remove(std::string_view name) = 0;
  // Whether a definition exists that starts `program`.
  [[nodiscard]] virtual bool installed_for(std::string_view name,
                                           const std::filesystem::path& program) const = 0;
};

// One `systemctl --user` call: the arguments after "--user"; an error text when it cannot be
// started ("systemctl: <system error>") or ends unsuccessfully (its standard error, trimmed).
using Systemctl = std::function<std::expected<void, std::string>(std::vector<std::string>)>;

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
  std::filesystem::path unit_dir_;
  Systemctl systemctl_;
};

// The agents of this user: units in `user_unit_dir()`, the real systemctl.
[[nodiscard]] std::shared_ptr<Agents> user_agents();

}  // namespace tavro::platform::agent
