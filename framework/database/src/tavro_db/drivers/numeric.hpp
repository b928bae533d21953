#pragma once

#include <string_view>

#include "tavro_db/value.hpp"

namespace tavro_db::drivers {

// A value the server sent as text, read by its column type: whole numbers become integers (text
// when they do not fit 64 bits), reals become doubles.
Value integer_from_text(std::string_view text);
Value real_from_text(std::string_view text);
// DECIMAL / NUMERIC: an integer when the text has no fraction or exponent, else a double.
Value decimal_from_text(std::string_view text);

}  // namespace tavro_db::drivers
