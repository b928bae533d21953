#pragma once

// The checks of the category "meta": title, description, html lang and the keyword. Lengths are
// counted in characters (Unicode scalar values).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/checks.hpp"

namespace tavro_mox::audit::checks {

// "title", "description" and "lang". `lang` is the html element's lang attribute exactly as
// written (empty when absent).
[[nodiscard]] std::vector<records::Check> meta_checks(std::string_view title,
                                                      std::string_view meta_description,
                                                      std::string_view lang);

// "kw_title" and "kw_desc", or nothing when the keyword is empty once trimmed. Matching
// lower-cases both sides (Unicode) and looks for the trimmed keyword anywhere in the text; the
// details repeat the keyword as given.
[[nodiscard]] std::vector<records::Check> keyword_checks(std::string_view title,
                                                         std::string_view meta_description,
                                                         std::string_view keyword);

}  // namespace tavro_mox::audit::checks
