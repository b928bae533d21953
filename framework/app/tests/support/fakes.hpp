#pragma once

// Stand-ins for the parts of the framework that later subsystems supply (the bindings
// generator, the agent catalog, the window and MCP modes, the updater, the notifier), so the
// App's steps that reach them can be tested now. Each does only what its test needs and says
// what it was asked.

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tavro/app.hpp"
#include "tavro/notifier/notifier.hpp"

namespace tavro::test {

// Writes one text per command, event and exported type, and the translation keys.
class FakeGenerator final : public codegen::BindingsGenerator {
 public:
  explicit FakeGenerator(std::optional<std::string> failure = std::nullopt)
      : failure_(std::move(failure)) {}
  std::expected<std::string, std::string> generate_all(
      const command::CommandRegistry& registry, const std::vector<codegen::EventDecl>& events,
      const std::vector<codegen::TypeDecl>& exported, bool bigint,
      const std::vector<i18n::CodegenKey>& keys) const override {
    if (failure_) return std::unexpected(*failure_);
    std::string out = bigint ? "// bigint\n" : "";
    for (const auto& name : registry.names()) out += "export const " + name + " = cmd;\n";
    for (const auto& e : events) out += "event " + e.channel + "\n";
    types::Collection named;
    for (const auto& t : exported) (void)t.describe(named);
    for (const types::NamedType* t : named.all()) out += "type " + t->name + "\n";
    for (const auto& k : keys) out += "key " + k.key + "\n";
    return out;
  }

 private:
  std::optional<std::string> failure_;
};

// Exposes every command with an ability that an allowed pattern matches.
class FakeCatalog final : public agent::Catalog {
 public:
  std::optional<std::string> assistant_failure;

  std::expected<std::vector<agent::Tool>, std::string> tools(
      const command::CommandRegistry& registry, const mcp::Mcp& settings) const override {
    std::vector<agent::Tool> out;
    for (const auto& name : registry.names()) {
      const auto ability = registry.find(name)->ability();
      if (ability && !mcp::Mcp::describe_ability(&settings, ability).is_null()) {
        out.push_back({name, std::string(*ability), registry.is_live(name)});
      }
    }
    return out;
  }
  nlohmann::json inspect(const std::vector<agent::Tool>& tools) const override {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& t : tools) out.push_back({{"name", t.name}, {"ability", t.ability}});
    return out;
  }
  std::expected<nlohmann::json, std::string> signatures(
      const command::CommandRegistry& registry) const override {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& name : registry.names()) {
      out[name] = {{"args", nlohmann::json::array()},
                   {"returns", {{"type", "number"}}},
                   {"$defs", nlohmann::json::object()}};
    }
    return out;
  }
  std::expected<void, std::string> check_assistant(const mcp::Mcp&,
                                                   const std::vector<agent::Tool>&) const override {
    if (assistant_failure) return std::unexpected(*assistant_failure);
    return {};
  }
};

// The window step: says that it was reached, with the display name, and returns.
class FakeWindow final : public app::WindowMode {
 public:
  std::expected<void, Error> run_event_loop(App app) const override {
    std::printf("window step for %s\n", app.display_name().c_str());
    std::fflush(stdout);
    return {};
  }
};

class FakeMcp final : public app::McpMode {
 public:
  std::expected<void, Error> run_mcp(App app) const override {
    std::printf("mcp step for %s\n", app.display_name().c_str());
    std::fflush(stdout);
    return {};
  }
};

class FakeRunningUpdater final : public updater::running::RunningUpdater {};

class FakeUpdater final : public updater::Config {
 public:
  std::optional<std::string> build_failure;
  std::optional<std::string> start_failure;

  std::expected<void, std::string> build() const override {
    if (build_failure) return std::unexpected(*build_failure);
    return {};
  }
  std::expected<std::shared_ptr<updater::running::RunningUpdater>, std::string> start(
      event::EventBus) const override {
    if (start_failure) return std::unexpected(*start_failure);
    return std::make_shared<FakeRunningUpdater>();
  }
};

class FakeNotifier final : public notifier::Notifier {
 public:
  std::expected<void, std::string> show(notifier::Notice, notifier::OnClick) override { return {}; }
};

// A provider that binds what its callback binds, and notes its two steps.
class FakeProvider final : public ServiceProvider {
 public:
  explicit FakeProvider(std::function<void(Container&)> bind,
                        std::shared_ptr<std::vector<std::string>> notes = nullptr)
      : bind_(std::move(bind)), notes_(std::move(notes)) {}
  void register_services(Container& c) override {
    if (notes_) notes_->push_back("register");
    if (bind_) bind_(c);
  }
  void boot(const Ctx&) override {
    if (notes_) notes_->push_back("boot");
  }

 private:
  std::function<void(Container&)> bind_;
  std::shared_ptr<std::vector<std::string>> notes_;
};

// A command with an optional ability, live or not, that answers nil.
class FakeCommand final : public command::Command {
 public:
  FakeCommand(std::string name, std::optional<std::string> ability = std::nullopt,
              bool live = false, std::vector<std::string_view> middleware = {})
      : name_(std::move(name)),
        ability_(std::move(ability)),
        live_(live),
        middleware_(std::move(middleware)) {}
  std::string_view name() const override { return name_; }
  std::optional<std::string_view> ability() const override {
    if (!ability_) return std::nullopt;
    return *ability_;
  }
  bool is_live() const override { return live_; }
  std::span<const std::string_view> middleware() const override { return middleware_; }
  asio::awaitable<command::Outcome> call(Ctx, Bytes) const override { return answer(); }
  command::CommandSig sig(types::Collection&) const override {
    return {name_, {}, types::nothing()};
  }

 private:
  static asio::awaitable<command::Outcome> answer() { co_return Bytes{0xc0}; }
  std::string name_;
  std::optional<std::string> ability_;
  bool live_;
  std::vector<std::string_view> middleware_;
};

// A command table of fake commands.
template <class... Commands>
std::vector<std::unique_ptr<command::Command>> table(Commands... commands) {
  std::vector<std::unique_ptr<command::Command>> out;
  (out.push_back(std::make_unique<FakeCommand>(std::move(commands))), ...);
  return out;
}

}  // namespace tavro::test
