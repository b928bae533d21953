#include "tavro/desktop/documents.hpp"

#include <filesystem>
#include <system_error>

#include "tavro/documents/documents.hpp"
#include "tavro/files/registry.hpp"

namespace tavro::desktop {

void keep_launch_documents(const Ctx& ctx, const std::vector<std::string>& args,
                           const std::optional<std::string>& deep_link_scheme) {
  auto docs = ctx.resolve<documents::Documents>();
  if (!docs) return;
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) cwd.clear();
  std::vector<std::string> paths;
  for (const auto& path : documents::paths_in_args(args, deep_link_scheme, cwd)) {
    if (auto accepted = documents::accepts(docs->extensions(), path)) {
      paths.push_back(std::move(*accepted));
    }
  }
  if (paths.empty()) return;
  if (const auto& on_open = docs->on_open()) (*on_open)(ctx, paths);
  docs->keep(std::move(paths));
}

void open_documents(const Ctx& ctx, const event::EventBus& bus,
                    const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  auto docs = ctx.resolve<documents::Documents>();
  if (!docs) return;
  if (const auto& on_open = docs->on_open()) (*on_open)(ctx, paths);
  auto registry = files::registry_in(ctx);
  std::vector<files::ChosenFile> granted;
  granted.reserve(paths.size());
  for (const auto& path : paths)
    granted.push_back(registry->grant(path, files::ChosenKind::document));
  (void)bus.emit(event::names::open_documents, granted);
}

}  // namespace tavro::desktop
