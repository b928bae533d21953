#pragma once

// An application folder as the updater installs it: a small executable that reports its
// version (and, when started with no terminal, writes it beside its folder), a window module,
// and the folder manifest with the SHA-256 of both.

#include <fstream>
#include <string>
#include <vector>

#include "loopback.hpp"
#include "tavro/platform/folder_system.hpp"

namespace updater_test {

inline constexpr const char* kIdentifier = "app.tavro.mox";

struct AppFiles {
  std::string executable;
  std::string module;
  std::string manifest;
};

inline AppFiles app_files(std::string_view version, std::string_view identifier = kIdentifier) {
  AppFiles f;
  f.executable = "#!/bin/sh\necho " + std::string(version) + "\nif [ \"$1\" = \"\" ]; then echo "
                 + std::string(version) + " > \"$(dirname \"$0\")/../started\"; fi\n";
  f.module = "window module " + std::string(version);
  f.manifest = "{\"identifier\": \"" + std::string(identifier) + "\", \"version\": \""
               + std::string(version)
               + "\", \"executable\": \"tavro-mox\", \"files\": {\"tavro-mox\": \""
               + sha256_hex(f.executable) + "\", \"tavro-mox-window.so\": \"" + sha256_hex(f.module)
               + "\"}}";
  return f;
}

// The archive's entries: one folder `top` holding the application.
inline std::vector<ZipEntry> app_entries(std::string_view top, std::string_view version,
                                         std::string_view identifier = kIdentifier) {
  const AppFiles f = app_files(version, identifier);
  const std::string t(top);
  return {{t + "/", "", S_IFDIR | 0755},
          {t + "/tavro-mox", f.executable, S_IFREG | 0755},
          {t + "/tavro-mox-window.so", f.module, S_IFREG | 0644},
          {t + "/tavro-bundle.json", f.manifest, S_IFREG | 0644}};
}

// Writes the application into `folder` (made here).
inline void install_app(const fs::path& folder, std::string_view version) {
  const AppFiles f = app_files(version);
  fs::create_directories(folder);
  std::ofstream(folder / "tavro-mox") << f.executable;
  fs::permissions(folder / "tavro-mox", fs::perms(0755));
  std::ofstream(folder / "tavro-mox-window.so") << f.module;
  std::ofstream(folder / "tavro-bundle.json") << f.manifest;
}

// The version the folder's executable reports, "" when it does not run.
inline std::string run_version(const fs::path& folder) {
  const std::string cmd = "'" + (folder / "tavro-mox").string() + "' --version 2>/dev/null";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return "";
  std::array<char, 64> buf{};
  std::string out;
  while (std::fgets(buf.data(), buf.size(), pipe) != nullptr) out += buf.data();
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The real system with a hook before each of its moves and removals: a test fails one, or
// ends the process there.
class Hooked final : public tavro::updater::bundle::BundleSystem {
 public:
  explicit Hooked(std::function<std::optional<std::error_code>(std::string_view)> before = {})
      : before_(std::move(before)) {}

  std::expected<void, std::string> expand(const fs::path& a, const fs::path& b) override {
    return real_.expand(a, b);
  }
  tavro::updater::bundle::CodeSignature code_signature(
      const fs::path& b, const std::optional<tavro::updater::DeveloperId>& id) override {
    return real_.code_signature(b, id);
  }
  tavro::updater::bundle::BundleInfo bundle_info(const fs::path& b) override {
    return real_.bundle_info(b);
  }
  bool can_write(const fs::path& f) override { return real_.can_write(f); }
  std::expected<void, std::error_code> rename(const fs::path& a, const fs::path& b) override {
    if (auto e = before_ ? before_("rename") : std::nullopt) return std::unexpected(*e);
    return real_.rename(a, b);
  }
  std::expected<void, std::error_code> exchange(const fs::path& a, const fs::path& b) override {
    if (auto e = before_ ? before_("exchange") : std::nullopt) return std::unexpected(*e);
    return real_.exchange(a, b);
  }
  std::expected<void, std::error_code> remove(const fs::path& p) override {
    if (auto e = before_ ? before_("remove") : std::nullopt) return std::unexpected(*e);
    return real_.remove(p);
  }
  // Never the real relaunch here: it would wait for the suite's own process.
  std::expected<void, std::string> relaunch(const fs::path& e) override {
    relaunched.push_back(e);
    if (relaunch_error) return std::unexpected(*relaunch_error);
    return {};
  }

  std::vector<fs::path> relaunched;
  std::optional<std::string> relaunch_error;

 private:
  tavro::platform::FolderSystem real_{1 << 24};
  std::function<std::optional<std::error_code>(std::string_view)> before_;
};

}  // namespace updater_test
