#pragma once

// The record of the page-error route ("/__page-error"): one error the page reported, as the
// diagnostics report keeps it.

#include <optional>
#include <string>

#include "tavro/codec/describe.hpp"

namespace tavro::diagnostics {

// "/__page-error": one error the page reported; `kind` "rejection" marks an unhandled promise
// rejection, anything else (or none) an uncaught error.
struct PageError {
  std::string message;
  std::optional<std::string> at;
  std::optional<std::string> kind;

  [[nodiscard]] bool is_rejection() const { return kind && *kind == "rejection"; }
};
constexpr auto describe(codec::type_t<PageError>) {
  using namespace codec;
  return record<PageError>("PageError", field<&PageError::message>("message"),
                           field<&PageError::at>("at", defaulted),
                           field<&PageError::kind>("kind", defaulted));
}

}  // namespace tavro::diagnostics
