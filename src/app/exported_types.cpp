#include "app/command_table.hpp"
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
  return declared(records::Exported{});
}

}  // namespace tavro_mox::app
