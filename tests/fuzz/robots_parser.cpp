// Reads arbitrary text as robots.txt, then asks it about arbitrary agents and paths. Beyond not
// crashing, checks that a parse is repeatable, that group selection stays inside the file and
// that a plain pattern always matches itself.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "audit/score.hpp"
#include "web/site/crawlers.hpp"
#include "web/site/robots.hpp"

namespace web = tavro_mox::web;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string text = input.ConsumeRandomLengthString(64 * 1024);
  const web::site::RobotsTxt file = web::site::parse_robots_txt(text);
  check(web::site::parse_robots_txt(text) == file);
  check(web::site::clone_groups(file.groups) == file.groups);

  for (const web::site::RobotsGroup& group : file.groups) {
    if (group.crawl_delay_ms) check(*group.crawl_delay_ms <= 10'000);
    for (const std::string& pattern : group.disallow) {
      if (pattern.find_first_of("*$") == std::string::npos)
        check(web::site::rule_matches(pattern, pattern));
    }
  }

  while (input.remaining_bytes() > 0) {
    const std::string agent = input.ConsumeRandomLengthString(256);
    const std::string path = input.ConsumeRandomLengthString(1024);
    const web::site::RobotsGroup* group = web::site::group_for(file.groups, agent);
    if (group)
      check(group >= file.groups.data() && group < file.groups.data() + file.groups.size());
    const bool blocked = web::site::is_disallowed(file.groups, agent, path);
    if (!group) check(!blocked);
    check(web::site::rule_matches(path, "*"));
    if (group) {
      for (const std::string& pattern : group->allow) (void)web::site::rule_matches(path, pattern);
    }
    (void)tavro_mox::web::site::blocked_crawlers(file, path,
                                                 tavro_mox::web::site::BotPurpose::Training);
  }
  return 0;
}
