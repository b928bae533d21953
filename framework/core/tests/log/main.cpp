// The log tests start this executable again in a child mode, so that the threshold, which is
// read from TAVRO_LOG once per process, can be tried with several values.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "tavro/log.hpp"

namespace {

// Logs one record per level, then prints the ring: one "level|target|message" line each.
int levels_child() {
  using tavro::log::Level;
  for (const Level level : {Level::error, Level::warn, Level::info, Level::debug, Level::trace}) {
    tavro::log::log(level, "tavro::test", "login password=hunter2");
  }
  for (const auto& r : tavro::log::recent(100)) {
    std::printf("%s|%s|%s\n", std::string(tavro::log::level_name(r.level)).c_str(),
                r.target.c_str(), r.message.c_str());
  }
  return 0;
}

// Logs 1,005 records, then prints the messages of recent(5) and the size of recent(5000).
int ring_child() {
  for (int i = 0; i < 1005; ++i) {
    tavro::log::log(tavro::log::Level::info, "tavro::test", "record " + std::to_string(i));
  }
  for (const auto& r : tavro::log::recent(5)) std::printf("%s\n", r.message.c_str());
  std::printf("kept %zu\n", tavro::log::recent(5000).size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--child") {
    const std::string_view mode = argv[2];
    if (mode == "levels") return levels_child();
    if (mode == "ring") return ring_child();
    return 99;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
