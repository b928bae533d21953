/*
 * Collects the state of the app, the system, the updater, the windows, the page and the log into
 * one plain-text report and saves it where the user chooses. report_text puts the sections in a
 * fixed order, adds those of the app's contributors and passes the whole text through tidy last.
 * build_report returns that text; save_report builds it first, then shows the dialog, writes the
 * file off the async thread, logs the path and opens its folder. save_diagnostics wraps
 * save_report and only logs a failure.
 */
#include "tavro/diagnostics/report.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>

#include "tavro/log.hpp"
#include "tavro/platform/dialogs.hpp"
#include "tavro/platform/files.hpp"
#include "tavro/platform/machine.hpp"
#include "tavro/platform/opener.hpp"
#include "tavro/platform/paths.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/text.hpp"
#include "tavro/updater/config.hpp"

namespace tavro::diagnostics {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr std::string_view kLogTarget = "tavro::diagnostics";
constexpr std::size_t kMaxUpdateError = 300;

// Prefers what the app bound in the context. The caller builds the fallback in either case.
template <class T>
std::shared_ptr<T> bound_or_default(const Ctx& ctx, std::shared_ptr<T> fallback) {
  if (auto bound = ctx.resolve<T>()) return bound;
  return fallback;
}

// "2" for 2.0, "1.5" for 1.5: the shortest form that reads back as the same number.
std::string shortest(double v) {
  return fmt::format("{}", v);
}

// PRETTY_NAME of the system's os-release, else "Linux".
std::string os_name() {
  // A file that can't be opened yields no lines, so the loop simply moves on to the second path;
  // the first name that isn't empty wins.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("PRETTY_NAME=")) continue;
      // 12 is the length of "PRETTY_NAME=". Quotes are optional in os-release and are removed only
      // when the same one stands at both ends.
      std::string value = line.substr(12);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
          && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      if (!value.empty()) return value;
    }
  }
  return "Linux";
}

// The locale the user chose (LC_ALL, LC_MESSAGES, LANG) without its encoding, else "unknown".
std::string locale_tag() {
  // The order is the one POSIX gives these variables: LC_ALL overrides LC_MESSAGES, which
  // overrides LANG. An empty variable counts as unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') continue;
    std::string tag(v);
    // "de_DE.UTF-8" and "de_DE@euro" both become "de_DE".
    if (const auto dot = tag.find_first_of(".@"); dot != std::string::npos) tag.resize(dot);
    // Ends the search: with LC_ALL set to "C", LANG is not consulted.
    if (tag == "C" || tag == "POSIX" || tag.empty()) return "unknown";
    return tag;
  }
  return "unknown";
}

// The resident size of this process in bytes, from /proc; none when it cannot be read.
std::optional<std::uint64_t> resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  // The first two fields of statm are the total and the resident size in pages, hence the page
  // size below: 25,600 pages of 4,096 bytes are 104,857,600 bytes.
  if (!(in >> size >> resident)) return std::nullopt;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return std::nullopt;
  return resident * static_cast<std::uint64_t>(page);
}

// A log line's UTC time stamp ("2026-01-02T03:04:05.678Z"), when the line starts with one.
std::optional<Clock::time_point> stamp_of(std::string_view line) {
  // The stamp is exactly 24 characters long, so the fixed positions read below stay within the
  // line.
  if (line.size() < 24) return std::nullopt;
  const std::string_view s = line.substr(0, 24);
  const auto digits = [&](std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
  };
  // Checks the shape, not the ranges: a month "13" passes, and timegm carries it over into the
  // next year.
  if (!digits(0, 4) || s[4] != '-' || !digits(5, 2) || s[7] != '-' || !digits(8, 2) || s[10] != 'T'
      || !digits(11, 2) || s[13] != ':' || !digits(14, 2) || s[16] != ':' || !digits(17, 2)
      || s[19] != '.' || !digits(20, 3) || s[23] != 'Z') {
    return std::nullopt;
  }
  const auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 2026-01 is stored as 126 and 0.
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  // timegm reads the fields as UTC; mktime would take them as local time and shift the stamp by
  // the zone's offset.
  const std::time_t t = ::timegm(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  // The milliseconds are added separately because time_t holds whole seconds here.
  return Clock::from_time_t(t) + std::chrono::milliseconds(num(20, 3));
}

std::string level_word(log::Level level) {
  return std::string(log::level_name(level));
}

// Takes the opener and the folder by value, since the task outlives the call that spawned it. By
// then the report is saved, so a failure to show it is only a warning.
rt::Task<void> reveal_task(std::shared_ptr<platform::Opener> opener, std::string folder) {
  auto opened = co_await opener->open(folder);
  if (!opened) {
    log::log(log::Level::warn, kLogTarget,
             fmt::format("couldn't show the file: {}", opened.error()));
  }
}

}  // namespace

std::string local(Clock::time_point time, std::string_view pattern) {
  const std::time_t t = Clock::to_time_t(time);
  std::tm tm{};
  // Falls back to UTC when the local time can't be worked out, so the fields are filled either
  // way.
  if (::localtime_r(&t, &tm) == nullptr) ::gmtime_r(&t, &tm);
  // "%:z" is not strftime's: it becomes the offset written as "+01:00".
  std::string p(pattern);
  // tm_gmtoff is in seconds east of UTC. The sign is written apart and the rest taken from the
  // absolute value: -12600 is 210 minutes, giving "-03:30". Only the first "%:z" in the pattern is
  // replaced.
  if (const auto at = p.find("%:z"); at != std::string::npos) {
    const long offset = tm.tm_gmtoff;
    const long minutes = std::labs(offset) / 60;
    p.replace(at, 3,
              fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60));
  }
  char out[256];
  // strftime returns 0 when the text doesn't fit the buffer, which makes the result an empty
  // string.
  const std::size_t n = std::strftime(out, sizeof out, p.c_str(), &tm);
  return std::string(out, n);
}

void section(std::string& report, std::string_view title, std::string_view body) {
  report += fmt::format("\n## {}\n", title);
  // Only the end is trimmed for output, so the indentation of a first line survives. A body of
  // nothing but white space is reported as "(nothing)".
  const std::string_view trimmed = text::trim_unicode_end(body);
  if (text::trim_unicode(trimmed).empty()) {
    report += "(nothing)\n";
  } else {
    report += trimmed;
    report += '\n';
  }
}

std::string app(const Setup& setup) {
  return fmt::format(
      "name: {} · version: {} · identifier: {}\ntavro: {} · build: release · features: ai, "
      "database, system, updater",
      setup.name, setup.version, setup.identifier, kFrameworkVersion);
}

// Rounds down and drops the smaller units: 59 gives "59 s", 3599 gives "59 min", 7384 gives "2 h 3
// min". A negative duration counts as 0.
std::string uptime(std::chrono::seconds elapsed) {
  const auto s = std::max<std::int64_t>(elapsed.count(), 0);
  if (s < 60) return fmt::format("{} s", s);
  if (s < 3600) return fmt::format("{} min", s / 60);
  return fmt::format("{} h {} min", s / 3600, (s % 3600) / 60);
}

// `seen` is what the event loop knows of screens and windows. Without it the engine version is
// "unknown" and the screen and dark mode parts are left out.
std::string system(const Setup& setup, const std::optional<platform::Seen>& seen) {
  const std::string webview = seen && seen->web_engine ? *seen->web_engine : "unknown";
  std::string out = fmt::format("os: {} · arch: {} · locale: {}\nwebview: WebKitGTK {}", os_name(),
                                platform::machine_architecture(), locale_tag(), webview);
  if (seen) {
    out += fmt::format(" · screens: {}", seen->scales.size());
    if (!seen->scales.empty()) {
      std::vector<std::string> scales;
      for (const double s : seen->scales) scales.push_back(shortest(s) + "x");
      out += fmt::format(" ({})", fmt::join(scales, ", "));
    }
    if (seen->dark_mode) out += fmt::format(" · dark mode: {}", *seen->dark_mode ? "on" : "off");
  }
  if (setup.started) {
    // Measured on the steady clock, so setting the system time doesn't change the uptime.
    out += "\nuptime: "
           + uptime(std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now() - *setup.started));
  }
  if (const auto rss = resident_bytes()) {
    // Rounds to the nearest unit of 1,048,576 bytes: 1,572,864 bytes are 1.5 and print as 2.
    const auto mb =
        static_cast<std::uint64_t>(std::floor(static_cast<double>(*rss) / 1'048'576.0 + 0.5));
    out +=
        fmt::format("\nmemory: {} MB (the app's own; the webview's processes aren't counted)", mb);
  }
  return out;
}

std::string updates(const Ctx& ctx) {
  const auto running = ctx.resolve<updater::running::RunningUpdater>();
  if (!running) return "no updater";
  const auto url = running->manifest_url();
  std::string out = fmt::format("from: {}", url ? *url : "the backend (none)");
  // No check at all, a failed check, a newer version and no newer version are told apart. The
  // outcome is an error or an optional version, so it must be tested for failure before it is
  // dereferenced for the version.
  if (const auto check = running->last_check(); !check) {
    out += " · checked: not this run";
  } else {
    out += fmt::format(" · checked: {}", local(check->at, "%H:%M"));
    if (!check->outcome) {
      out += fmt::format(" · failed: {}",
                         text::truncate_chars(check->outcome.error(), kMaxUpdateError));
    } else if (*check->outcome) {
      out += fmt::format(" · newest: {}", **check->outcome);
    } else {
      out += " · up to date";
    }
  }
  if (const auto installed = running->installed_version()) {
    out += fmt::format("\ninstalled: {}, waiting for a restart", *installed);
  }
  return out;
}

std::string windows(const std::optional<platform::Seen>& seen) {
  if (!seen) return "not known (no event loop)";
  std::vector<std::string> entries;
  for (const auto& w : seen->windows) {
    std::string state = w.shown ? "shown" : "hidden";
    if (w.focused) state += ", focused";
    // Gives for example "main (shown, focused, /notes)"; the route is left out when the window has
    // none.
    entries.push_back(w.route ? fmt::format("{} ({}, {})", w.label, state, *w.route)
                              : fmt::format("{} ({})", w.label, state));
  }
  return fmt::format("{}", fmt::join(entries, " · "));
}

std::string page(const std::vector<KeptPageError>& errors) {
  if (errors.empty()) return "no errors";
  std::string out;
  for (const auto& e : errors) {
    // The width of 9 is that of "Rejection", so the window names line up whichever word is used.
    // The "at" line below is indented to the same column.
    out += fmt::format("{} {:9} [{}] {}\n", local(e.at, "%H:%M:%S"),
                       e.error.is_rejection() ? "Rejection" : "Error", e.window, e.error.message);
    if (e.error.at) out += fmt::format("                   at {}\n", *e.error.at);
  }
  return out;
}

// Prefers the log file and falls back to the entries kept in memory when there is no file, it
// can't be read, isn't valid UTF-8 or has no lines. Both ways give at most `count` lines, oldest
// dropped first in the file's case.
std::vector<std::string> log_lines(std::size_t count) {
  std::vector<std::string> lines;
  if (const auto path = log::log_path()) {
    if (auto content = platform::read_file(*path); content && text::valid_utf8(*content)) {
      std::istringstream in(*content);
      std::string line;
      while (std::getline(in, line)) {
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(std::move(line));
      }
      // The size test is needed: with fewer lines than `count` the iterator would land before the
      // beginning. With 250 lines and a count of 200 the first 50 go.
      if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
      for (auto& l : lines) {
        // Turns the UTC stamp into local time, matching the other times in the report. Lines
        // without a stamp, such as the later lines of a multi-line message, stay as they are.
        if (const auto stamp = stamp_of(l)) l = local(*stamp, "%m-%d %H:%M:%S") + l.substr(24);
      }
    }
  }
  if (!lines.empty()) return lines;
  for (const auto& r : log::recent(count)) {
    // The seconds and nanoseconds are added in full and then cut to the system clock's own unit.
    const auto at = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(r.time.tv_sec) + std::chrono::nanoseconds(r.time.tv_nsec)));
    lines.push_back(fmt::format("{} {:5} [{}] {}", local(at, "%m-%d %H:%M:%S"), level_word(r.level),
                                r.target, r.message));
  }
  return lines;
}

// Redacts the text, then shortens the home folder to "~": with "/home/user" as home,
// "/home/user/notes.db" becomes "~/notes.db".
std::string tidy(std::string text) {
  text = log::redact(std::move(text));
  std::optional<std::string> home;
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* v = std::getenv(name);
    // The first variable that is set and valid UTF-8 ends the search, even if it is empty; the
    // length test below then leaves the paths alone.
    if (v != nullptr && text::valid_utf8(v)) {
      home = v;
      break;
    }
  }
  if (!home) return text;
  while (!home->empty() && (home->back() == '/' || home->back() == '\\')) home->pop_back();
  // A home such as "/" or "C:\" is too short to replace, as it would match all over the text. This
  // also keeps an empty string out of replace_all, where the search would never advance.
  if (home->size() <= 3) return text;
  const auto replace_all = [&](const std::string& from) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
      const auto at = text.find(from, pos);
      if (at == std::string::npos) break;
      out.append(text, pos, at - pos);
      out += '~';
      // Goes on behind the match in the original text, so the inserted "~" is never searched
      // again.
      pos = at + from.size();
    }
    out.append(text, pos);
    text = std::move(out);
  };
  replace_all(*home);
  // A home written with backslashes may also appear with forward slashes, so "C:\Users\me" is
  // replaced a second time as "C:/Users/me".
  if (home->find('\\') != std::string::npos) {
    std::string slashed = *home;
    std::ranges::replace(slashed, '\\', '/');
    replace_all(slashed);
  }
  return text;
}

// The time goes down to the minute, so two reports in the same minute suggest the same name.
std::string file_name(const Setup& setup) {
  return fmt::format("{}-diagnostics-{}.txt", platform::slug(setup.name),
                     local(Clock::now(), "%Y-%m-%d-%H%M"));
}

namespace {

// The report as build_report gives it, built outside the coroutine.
std::string report_text(const Setup& setup, const Ctx& ctx,
                        const std::optional<platform::Seen>& seen) {
  std::string report = fmt::format("Tavro diagnostics — {} {}\nSaved {}\n", setup.name,
                                   setup.version, local(Clock::now(), "%Y-%m-%d %H:%M %:z"));
  section(report, "App", app(setup));
  section(report, "System", system(setup, seen));
  section(report, "Connection", "no backend");
  section(report, "Outbox", "no outbox");
  section(report, "Updates", updates(ctx));
  section(report, "Windows", windows(seen));
  const auto errors = ctx.resolve<PageErrors>();
  // Without a bound PageErrors the section reads "no errors", just as with an empty list.
  section(report, "The page", page(errors ? errors->all() : std::vector<KeptPageError>{}));
  section(report, fmt::format("Log (the last {} lines)", kLogLines),
          fmt::format("{}", fmt::join(log_lines(kLogLines), "\n")));
  // The contributors run in the order they were set up and all append to the same list; one that
  // is null or empty is skipped. The "From the app" heading appears only if something was added.
  Sections added;
  for (const auto& contributor : setup.contributors) {
    if (contributor && *contributor) (*contributor)(added);
  }
  if (!added.empty()) {
    report += "\n## From the app\n";
    for (const auto& [title, body] : added) section(report, title, body);
  }
  // Must stay the last step: page messages, log lines and the contributors' sections are cleaned
  // here and nowhere earlier in this function.
  return tidy(std::move(report));
}

// Where the save dialog starts: the home folder's Downloads, else its Desktop.
platform::SavePanel save_panel(const Setup& setup) {
  std::optional<fs::path> start;
  if (const auto home = platform::home_dir()) {
    for (const char* folder : {"Downloads", "Desktop"}) {
      // The error_code form gives false for a folder that can't be examined instead of throwing.
      std::error_code ec;
      if (fs::is_directory(*home / folder, ec)) {
        start = *home / folder;
        break;
      }
    }
  }
  return {.title = "Save Diagnostics",
          .default_name = file_name(setup),
          .filters = {{"Text", {"txt"}}},
          .start_dir = start};
}

std::string write_failure(const fs::path& path, const std::error_code& ec) {
  return fmt::format("couldn't write {}: {}", path.string(), ec.message());
}

void log_saved(const fs::path& path) {
  log::log(log::Level::info, kLogTarget, fmt::format("saved to {}", tidy(path.string())));
}

void log_unsaved(const std::string& error) {
  log::log(log::Level::error, kLogTarget, fmt::format("couldn't save the diagnostics: {}", error));
}

}  // namespace

rt::Task<std::string> build_report(Setup setup, Ctx ctx, std::optional<platform::Seen> seen) {
  co_return report_text(setup, ctx, seen);
}

void reveal(const Ctx& ctx, const fs::path& path) {
  auto opener = bound_or_default<platform::Opener>(ctx, std::make_shared<platform::SystemOpener>());
  auto ex = rt::current_executor();
  // Without an executor on this thread there is nothing to run the opener on, so the folder is not
  // shown; the saved file isn't affected.
  if (!ex) return;
  (void)rt::spawn(*ex, reveal_task(std::move(opener), path.parent_path().string()));
}

rt::Task<std::expected<std::optional<std::string>, std::string>> save_report(
    Setup setup, Ctx ctx, std::optional<platform::Seen> seen) {
  // Built before the dialog opens, so the report shows the state when it was asked for, however
  // long the user takes to pick a place. Its "Saved" time is from that moment too.
  std::string report = report_text(setup, ctx, seen);
  auto dialogs =
      bound_or_default<platform::Dialogs>(ctx, std::make_shared<platform::HeadlessDialogs>());
  auto panel = save_panel(setup);
  auto chosen = co_await dialogs->save(std::move(panel));
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  // A dialog closed without a choice is a success with no path, distinct from the dialog's own
  // failure above.
  if (!*chosen) co_return std::nullopt;
  const fs::path path = **chosen;
  // The path is copied because it is needed after the write; the report is moved, as nothing else
  // reads it. Mode 0600 lets only the file's owner read and write it.
  auto write = [path, report = std::move(report)] {
    return platform::write_file_atomically(path, report, ".diagnostics-", 0600);
  };
  // The write runs on a blocking thread so that a slow disk doesn't hold up the other async tasks.
  auto written = co_await rt::blocking(std::move(write));
  if (!written) co_return std::unexpected(write_failure(path, written.error()));
  log_saved(path);
  reveal(ctx, path);
  co_return path.string();
}

rt::Task<void> save_diagnostics(Setup setup, Ctx ctx, std::optional<platform::Seen> seen) {
  auto saved = co_await save_report(std::move(setup), std::move(ctx), std::move(seen));
  // Only a failure is logged here: save_report has already logged a success, and a cancelled
  // dialog leaves no entry.
  if (!saved) log_unsaved(saved.error());
}

}  // namespace tavro::diagnostics
