/*
 * Serves the model's list, read and write calls and answers each with plain text. The free
 * functions do the work: they take the path from the JSON arguments, have it resolved inside the
 * project, and turn a failure on the way into an ERROR reply. The tool classes describe the calls
 * to the model and forward them to these functions with the context they hold. Listing and reading
 * finish without suspending, while writing may wait for the user's approval.
 */
#include "fixes/file_tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "fixes/beneath.hpp"
#include "fixes/confirmed_write.hpp"
#include "fixes/sandbox.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::fixes {

namespace {

using records::FixMessageKind;
using tavro_ai::Json;

constexpr std::array<std::string_view, 4> kSkipped = {"node_modules", "target", ".git", "dist"};

std::string error_reply(std::string_view text) {
  return fmt::format("ERROR: {}", text);
}

// The "path" member when it is a string; anything else counts as absent.
std::optional<std::string> path_argument(const Json& arguments) {
  const auto path = tavro_ai::json::string_at(arguments, "path");
  if (!path) return std::nullopt;
  return std::string(*path);
}

}  // namespace

// Compares whole names, with case: "target" matches, "targets" and "Target" do not.
bool skipped_in_listing(std::string_view name) {
  return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

std::string list_dir(const FsContext& context, const Json& arguments) {
  const std::optional<std::string> given = path_argument(arguments);
  // An absent or non-string path lists the root, which fits the schema of ListDir, where path is
  // not required.
  const std::string path = given.value_or(".");
  auto resolved = resolve_in_project(context.root, path);
  if (!resolved) return error_reply(resolved.error());
  emit_fix(context, FixMessageKind::tool,
           fmt::format("Listing {}", path.empty() ? "." : tavro::text::utf8_lossy(path)));
  // The filter returns false for skipped names, which still come back as entries but do not count
  // towards kListLimit.
  auto entries = list_beneath(context.root, *resolved, kListLimit,
                              [](std::string_view name) { return !skipped_in_listing(name); });
  if (!entries) return error_reply("cannot read dir: " + entries.error());

  std::vector<std::string> folders;
  std::vector<std::string> files;
  for (const DirEntry& entry : *entries) {
    const std::string name = tavro::text::utf8_lossy(entry.name);
    // Tests the raw name, since the lossy conversion may change it, and does so before the folder
    // test, so that a skipped folder gets its note instead of a bare slash.
    if (skipped_in_listing(entry.name)) {
      folders.push_back(name + "/  (skipped \u2014 large/generated)");
    } else if (entry.folder) {
      folders.push_back(name + "/");
    } else {
      files.push_back(name);
    }
  }
  if (folders.empty() && files.empty()) return "(empty)";
  // Each group is sorted in byte order, so uppercase comes first: the folder src and the files
  // a.txt and README.md are listed as src/, README.md, a.txt.
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
  std::string reply;
  for (const auto* list : {&folders, &files}) {
    for (const std::string& line : *list) reply.append(line).append("\n");
  }
  return reply;
}

std::string read_file(const FsContext& context, const Json& arguments) {
  const std::optional<std::string> path = path_argument(arguments);
  if (!path) return "ERROR: missing `path`";
  auto resolved = resolve_in_project(context.root, *path);
  if (!resolved) return error_reply(resolved.error());
  emit_fix(context, FixMessageKind::tool,
           fmt::format("Reading {}", display_path(context.root, *resolved)));
  // At most kReadLimit bytes come back, and more tells that the file goes on; the binary check
  // below sees just those bytes.
  auto read = read_beneath(context.root, *resolved, kReadLimit);
  if (!read) return error_reply("cannot read file: " + read.error());
  // A NUL byte never occurs in text; what holds one is an image, an archive or a build output,
  // of no use to the model and a waste of its context.
  if (read->bytes.find('\0') != std::string::npos) {
    return error_reply("cannot read file: it is a binary file, not text");
  }
  // The limit can split a multi-byte character, and the conversion replaces such broken bytes so
  // that the reply is valid UTF-8.
  std::string text = tavro::text::utf8_lossy(read->bytes);
  if (!read->more) return text;
  return fmt::format("{}\n\n\u2026 (truncated at {} bytes)", text, kReadLimit);
}

// Takes its parameters by value because the coroutine may stay suspended as long as the approval
// takes, when references into the caller could be gone.
tavro::rt::Task<std::string> write_file(FsContext context, Json arguments) {
  std::optional<std::string> path = path_argument(arguments);
  if (!path) co_return "ERROR: missing `path`";
  std::string content =
      tavro_ai::json::string_or_empty(tavro_ai::json::member(arguments, "content"));
  auto written =
      co_await write_file_confirmed(std::move(context), std::move(*path), std::move(content));
  if (!written) co_return error_reply(written.error());
  co_return std::move(*written);
}

std::string ListDir::description() const {
  return "List files and folders inside the project. `path` is relative to the project root "
         "(use \".\" or \"\" for the root). Directories end with \"/\".";
}

Json ListDir::parameters() const {
  return {
      {"type", "object"},
      {"properties", {{"path", {{"type", "string"}, {"description", "relative directory path"}}}}}};
}

tavro::rt::Task<tavro_ai::Result<std::string>> ListDir::call(Json arguments) {
  co_return list_dir(context_, arguments);
}

std::string ReadFile::description() const {
  return "Read a UTF-8 text file from the project. `path` is relative to the project root.";
}

// The schema only tells the model what to send; read_file still checks for the path itself.
Json ReadFile::parameters() const {
  return {{"type", "object"},
          {"properties", {{"path", {{"type", "string"}}}}},
          {"required", Json::array({"path"})}};
}

tavro::rt::Task<tavro_ai::Result<std::string>> ReadFile::call(Json arguments) {
  co_return read_file(context_, arguments);
}

std::string WriteFile::description() const {
  return "Create or overwrite a text file in the project with `content`. `path` is relative to "
         "the project root. Parent folders are created as needed. Make minimal, correct edits.";
}

Json WriteFile::parameters() const {
  return {{"type", "object"},
          {"properties",
           {{"path", {{"type", "string"}}},
            {"content", {{"type", "string"}, {"description", "full new file contents"}}}}},
          {"required", Json::array({"path", "content"})}};
}

// The context is copied into the coroutine, so the tool keeps its own for later calls.
tavro::rt::Task<tavro_ai::Result<std::string>> WriteFile::call(Json arguments) {
  co_return co_await write_file(context_, std::move(arguments));
}

tavro_ai::Tools file_tools(const FsContext& context) {
  return {std::make_shared<ListDir>(context), std::make_shared<ReadFile>(context),
          std::make_shared<WriteFile>(context)};
}

}  // namespace tavro_mox::fixes
