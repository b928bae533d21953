#include "tavro_ai/tool.hpp"

#include <fmt/format.h>

namespace tavro_ai::tool {

std::shared_ptr<Tool> find(const Tools& tools, std::string_view name) {
  for (const auto& t : tools) {
    if (t->name() == name) return t;
  }
  return nullptr;
}

std::string unknown_tool(std::string_view name) {
  return fmt::format("error: unknown tool `{}`", name);
}

rt::Task<std::string> run_call(std::shared_ptr<Tool> tool, std::string name, Json arguments) {
  if (!tool) co_return unknown_tool(name);
  auto result = co_await tool->call(std::move(arguments));
  if (!result) co_return fmt::format("error: {}", result.error().display());
  co_return std::move(*result);
}

Json arguments_from_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return Json::object();
  return std::move(*parsed);
}

}  // namespace tavro_ai::tool
