// Reads arbitrary text as robots.txt, then asks it about arbitrary agents and paths. Beyond not
// crashing, checks that a parse is repeatable, that group selection stays inside the file and
// that a plain pattern always matches itself.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "analysis/robots.hpp"
#include "analysis/seo.hpp"
#include "botlogs/botlog.hpp"

namespace robots = tavro_mox::robots;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string text = input.ConsumeRandomLengthString(64 * 1024);
  const robots::RobotsTxt file = robots::parse(text);
  check(robots::parse(text) == file);
  check(robots::clone_groups(file.groups) == file.groups);

  for (const robots::RobotsGroup& group : file.groups) {
    if (group.crawl_delay_ms) check(*group.crawl_delay_ms <= 10'000);
    for (const std::string& pattern : group.disallow) {
      if (pattern.find_first_of("*$") == std::string::npos)
        check(robots::rule_matches(pattern, pattern));
    }
  }

  while (input.remaining_bytes() > 0) {
    const std::string agent = input.ConsumeRandomLengthString(256);
    const std::string path = input.ConsumeRandomLengthString(1024);
    const robots::RobotsGroup* group = robots::group_for(file.groups, agent);
    if (group)
      check(group >= file.groups.data() && group < file.groups.data() + file.groups.size());
    const bool blocked = robots::is_disallowed(file.groups, agent, path);
    if (!group) check(!blocked);
    check(robots::rule_matches(path, "*"));
    if (group) {
      for (const std::string& pattern : group->allow) (void)robots::rule_matches(path, pattern);
    }
    (void)tavro_mox::seo::blocked_crawlers(file, path, tavro_mox::botlog::BotPurpose::Training);
  }
  return 0;
}
