#pragma once

// The three tools the fix agent gives the model over the project folder: `list_dir`,
// `read_file` and `write_file`. Every path goes through the sandbox first (fixes/sandbox) and
// every file is opened below the folder (fixes/beneath); writes go through the confirmed write
// (fixes/confirmed_write). A tool never fails towards the chat: a failure is the reply "ERROR: …",
// which the model reads and reacts to. Replies are bounded: a listing stops after 400 counted
// entries, a file after 300000 bytes; a binary file is refused.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "fixes/pending_writes.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_ai/json.hpp"
#include "tavro_ai/tool.hpp"

namespace tavro_mox::fixes {

inline constexpr std::size_t kListLimit = 400;
inline constexpr std::size_t kReadLimit = 300000;

// Whether a listing names `name` as skipped (dependency and build trees) instead of counting it.
[[nodiscard]] bool skipped_in_listing(std::string_view name);

// The replies of the three calls for the model's argument value.
[[nodiscard]] std::string list_dir(const FsContext& context, const tavro_ai::Json& arguments);
[[nodiscard]] std::string read_file(const FsContext& context, const tavro_ai::Json& arguments);
tavro::rt::Task<std::string> write_file(FsContext context, tavro_ai::Json arguments);

// A tool over the project folder, with its own copy of the run's write context.
class ProjectTool : public tavro_ai::Tool {
 public:
  explicit ProjectTool(FsContext context) : context_(std::move(context)) {}

 protected:
  FsContext context_;
};

class ListDir final : public ProjectTool {
 public:
  using ProjectTool::ProjectTool;
  [[nodiscard]] std::string name() const override { return "list_dir"; }
  [[nodiscard]] std::string description() const override;
  [[nodiscard]] tavro_ai::Json parameters() const override;
  tavro::rt::Task<tavro_ai::Result<std::string>> call(tavro_ai::Json arguments) override;
};

class ReadFile final : public ProjectTool {
 public:
  using ProjectTool::ProjectTool;
  [[nodiscard]] std::string name() const override { return "read_file"; }
  [[nodiscard]] std::string description() const override;
  [[nodiscard]] tavro_ai::Json parameters() const override;
  tavro::rt::Task<tavro_ai::Result<std::string>> call(tavro_ai::Json arguments) override;
};

class WriteFile final : public ProjectTool {
 public:
  using ProjectTool::ProjectTool;
  [[nodiscard]] std::string name() const override { return "write_file"; }
  [[nodiscard]] std::string description() const override;
  [[nodiscard]] tavro_ai::Json parameters() const override;
  tavro::rt::Task<tavro_ai::Result<std::string>> call(tavro_ai::Json arguments) override;
};

// The three tools in the order the model is told of them, each with its own copy of `context`.
[[nodiscard]] tavro_ai::Tools file_tools(const FsContext& context);

}  // namespace tavro_mox::fixes
