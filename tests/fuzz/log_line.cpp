// Reads arbitrary bytes as an access log (plain or gzip, through an in-memory file) and every
// line as a log line. Beyond not crashing, checks that every line is bounded and valid UTF-8, that
// a parse yields views into its line and is repeatable, that a day key survives its text form,
// and that the one-pass agent classifier agrees with the registry's rule written out plainly.

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "botlogs/intake.hpp"
#include "botlogs/line.hpp"
#include "fuzz_check.hpp"
#include "page/dates.hpp"
#include "tavro/text.hpp"
#include "web/site/crawlers.hpp"

namespace botlogs = tavro_mox::botlogs;
namespace site = tavro_mox::web::site;

namespace {

using tavro_mox::fuzzing::check;

bool inside(std::string_view part, std::string_view whole) {
  return part.empty()
         || (part.data() >= whole.data()
             && part.data() + part.size() <= whole.data() + whole.size());
}

void check_agent(std::string_view agent) {
  const std::string lower = tavro::text::ascii_lower(agent);
  const site::KnownBot* expected = nullptr;
  for (const site::KnownBot& bot : site::KNOWN_BOTS) {
    if (!bot.robots_only && lower.find(bot.ua_token) != std::string::npos) {
      expected = &bot;
      break;
    }
  }
  bool bot_like = false;
  for (std::string_view hint : site::kBotHints)
    bot_like = bot_like || lower.find(hint) != std::string::npos;
  const site::AgentClass got = site::classify_agent(agent);
  check(got.bot == expected);
  check(got.bot_like == bot_like);
}

void check_line(std::string_view text) {
  // At most 64 KiB of the line are kept, and repair writes each U+FFFD (three bytes) for at least
  // one byte of them.
  std::size_t replacements = 0;
  for (std::size_t at = text.find("\uFFFD"); at != std::string_view::npos;
       at = text.find("\uFFFD", at + 3)) {
    ++replacements;
  }
  check(text.size() - 2 * replacements <= botlogs::kMaxLineBytes);
  check(tavro::text::valid_utf8(text));
  const auto line = botlogs::parse_line(text);
  check(botlogs::parse_line(text) == line);
  if (!line) return;
  check(inside(line->ip, text) && inside(line->time, text) && inside(line->agent, text));
  check(!line->path.empty());
  check(line->path == "/" || inside(line->path, text));
  if (const auto day = botlogs::day_key(line->time)) {
    const std::string shown = botlogs::day_text(*day);
    check(shown.size() == 10);
    check(tavro_mox::page::parse_ymd(shown) == day);
  }
  check_agent(line->agent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_agent(bytes.substr(0, 4096));

  const int fd = ::memfd_create("log", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
    auto source = botlogs::read_log("/proc/self/fd/" + std::to_string(fd), 1 << 20);
    check(source.has_value());
    while (const auto text = source->next_line()) check_line(*text);
    check(source->consumed() <= size || source->gzip());
  }
  ::close(fd);
  return 0;
}
