#include "app/command_table.hpp"
#include "audit/catalogue.hpp"
#include "records/exported.hpp"
#include "tavro/types/describe.hpp"

namespace tavro_mox::app {

namespace {

template <class... T>
std::vector<tavro::codegen::TypeDecl> declared(records::TypeList<T...>) {
  return {tavro::codegen::TypeDecl{&tavro::types::of<T>}...};
}

}  // namespace

std::vector<tavro::codegen::TypeDecl> exported_types() {
  std::vector<tavro::codegen::TypeDecl> out = declared(records::Exported{});
  out.push_back({&tavro::types::of<audit::CheckId>});
  return out;
}

}  // namespace tavro_mox::app
