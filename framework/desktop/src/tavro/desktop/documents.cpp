/*
 * Picks the documents out of the command line, keeps those whose extension the application accepts
 * and hands them on in one call.
 */
#include "tavro/desktop/documents.hpp"

#include <filesystem>
#include <system_error>

#include "tavro/documents/documents.hpp"

namespace tavro::desktop {

void open_launch_documents(const Ctx& ctx, const event::EventBus& bus,
                           const std::vector<std::string>& args,
                           const std::optional<std::string>& deep_link_scheme) {
  auto docs = ctx.resolve<documents::Documents>();
  if (!docs) return;
  std::error_code ec;
  // The error_code overload does not throw; when the working directory cannot be read, an empty
  // path is passed on instead.
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) cwd.clear();
  std::vector<std::string> paths;
  for (const auto& path : documents::paths_in_args(args, deep_link_scheme, cwd)) {
    if (auto accepted = documents::accepts(docs->extensions(), path)) {
      paths.push_back(std::move(*accepted));
    }
  }
  // This is called even when no path was accepted.
  documents::open_documents(ctx, bus, paths);
}

}  // namespace tavro::desktop
