// The process entry: chooses the run mode from the first argument.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/check.hpp"
#include "cli/usage.hpp"
#include "mcp/server.hpp"
#include "tavro/text.hpp"

namespace {

void print(std::string_view text, std::FILE* to = stdout) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Every mode reads its arguments as UTF-8 text; anything else is refused before a mode runs.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!tavro::text::valid_utf8(args[i])) {
      print("tavro-mox: argument " + std::to_string(i + 1) + " is not valid UTF-8 text.\n", stderr);
      return 2;
    }
  }

  const std::string_view first = args.empty() ? std::string_view() : std::string_view(args[0]);
  if (first == "-V" || first == "--version") {
    print(tavro_mox::cli::kVersionLine);
    return 0;
  }
  if (first == "-h" || first == "--help") {
    print(std::string(tavro_mox::cli::kCheckUsage) + std::string(tavro_mox::cli::kOtherModes));
    return 0;
  }
  if (first == "check") {
    return tavro_mox::cli::run_check(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (first == "mcp") {
    return tavro_mox::mcp::serve();
  }
  if (first == "tick") {
    print("tavro-mox tick: this build has no background pass yet.\n", stderr);
    return 2;
  }
  // No argument or any other first argument is the window, which this build does not have.
  print("tavro-mox: this build has no window yet.\n", stderr);
  return 2;
}
