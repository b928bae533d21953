// The process entry: chooses the run mode from the first argument.

#include <cstdio>
#include <string_view>

#include "app/usage.hpp"

namespace {

void print(std::string_view text, std::FILE* to = stdout) {
  std::fwrite(text.data(), 1, text.size(), to);
}

// The modes this build does not have yet say so plainly instead of pretending.
int not_in_this_build(std::string_view what) {
  std::fprintf(stderr, "tavro-mox: %.*s is not part of this build yet.\n",
               static_cast<int>(what.size()), what.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "-V" || first == "--version") {
    print(tavro_mox::cli::kVersionLine);
    return 0;
  }
  if (first == "-h" || first == "--help") {
    print(tavro_mox::cli::kCheckUsage);
    print(tavro_mox::cli::kOtherModes);
    return 0;
  }
  if (first == "check") {
    return not_in_this_build("the page check (`check`)");
  }
  if (first == "mcp") {
    return not_in_this_build("the MCP tool server (`mcp`)");
  }
  if (first == "tick") {
    return not_in_this_build("the background pass (`tick`)");
  }
  return not_in_this_build("the window");
}
