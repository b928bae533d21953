/*
 * Two plain records of strings, each paired with a constexpr `describe` overload that ties its
 * members to quoted field names and doc texts. The overloads live in the records' own namespace,
 * so an unqualified call with `type_t` of either record finds them by argument-dependent lookup. A
 * member added to a struct joins its description only through a `field` entry of its own.
 */
#pragma once

// The records of written files: one generated file (`generators::Generated`) and the agency pack
// (`pack::PackResult`). Both are only ever sent, as MessagePack maps.

#include <string>
#include <vector>

#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

struct Generated {
  std::string suggested_path;
  std::string content;
  std::string provenance;
  std::string note;  // why there was nothing to generate; empty otherwise

  friend bool operator==(const Generated&, const Generated&) = default;
};

constexpr auto describe(tavro::codec::type_t<Generated>) {
  using namespace tavro::codec;
  using G = Generated;
  // The quoted names are independent of the member pointers, so renaming a member in C++ leaves
  // the described field name unchanged.
  return record<G>("Generated",
                   field<&G::suggested_path>("suggested_path",
                                             doc("Suggested path relative to the project root.")),
                   field<&G::content>("content"),
                   field<&G::provenance>("provenance", doc("What it was built from, so the user "
                                                           "can judge it.")),
                   field<&G::note>("note", doc("Non-empty when there was nothing to generate, and "
                                               "why.")))
      .in("tavro_mox::generators")
      .doc("A generated file, ready to preview, copy, or save.");
}

struct PackResult {
  std::string dir;
  std::vector<std::string> files;
  std::vector<std::string> skipped;

  // Vectors compare element by element, so `{"a", "b"}` and `{"b", "a"}` in `files` make two
  // results unequal.
  friend bool operator==(const PackResult&, const PackResult&) = default;
};

constexpr auto describe(tavro::codec::type_t<PackResult>) {
  using namespace tavro::codec;
  return record<PackResult>(
             "PackResult", field<&PackResult::dir>("dir", doc("The folder that was written.")),
             field<&PackResult::files>("files", doc("Files in it, relative to `dir`.")),
             field<&PackResult::skipped>("skipped", doc("What was left out, and why.")))
      .in("tavro_mox::pack");
}

}  // namespace tavro_mox::records
