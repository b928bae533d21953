#include "app/command_table.hpp"
#include "records/exported.hpp"
#include "tavro/codec/json.hpp"
#include "tavro/types/describe.hpp"
#include "visibility/engines.hpp"

namespace tavro_mox::app {

namespace {

template <class... T>
std::vector<tavro::codegen::TypeDecl> declared(records::TypeList<T...>) {
  return {tavro::codegen::TypeDecl{&tavro::types::of<T>, {}, {}, {}}...};
}

}  // namespace

std::vector<tavro::codegen::TypeDecl> exported_types() {
  std::vector<tavro::codegen::TypeDecl> types = declared(records::Exported{});
  // The answer engines' rows, which the interface shows and the settings dialog draws its key
  // fields from.
  types.push_back({&tavro::types::of<std::vector<visibility::AnswerEngineInfo>>, "ANSWER_ENGINES",
                   [] { return tavro::codec::json::to_string(visibility::answer_engine_infos()); },
                   "The answer engines of the citation probe, in the fixed order."});
  return types;
}

}  // namespace tavro_mox::app
