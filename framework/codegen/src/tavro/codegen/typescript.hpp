#pragma once

// TypeScript from mapped type descriptions (codegen/format.hpp has run over them): the inline text
// of one type and the exported declaration of every named type.
//
// Inline: `number`, `boolean`, `string`, `T[]`, `{ [key in K]: V }`, `T | null`, object types
// `{ a: T; b?: U }`, tuples `[A, B]`, intersections `A & B`, a named type by its name (with its
// generic arguments), a bare name as it stands. A unit record is `null`; a one-field unnamed
// record is its field; an enumeration is the union of its variants, externally tagged as the
// encoder writes them: a unit variant as its name in quotes, any other as `{ name: fields }`; an
// open vocabulary is its known words and `(string & {})`, any other text (`"a" | "b" | (string &
// {})`, or `Status | (string & {})` for a named enumeration).
// Declarations are `export type Name = …;` with the documentation as JSDoc, fields one a line.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/types/type.hpp"

namespace tavro::codegen {

// The inline text of a type; fails for a type TypeScript cannot hold (an unmapped wide integer).
std::expected<std::string, std::string> inline_type(const types::Type& type,
                                                    const types::Collection& types);

// Every named type as an exported declaration, sorted by name, separated by an empty line; fails
// when two types share a name (TypeScript has one namespace for them).
std::expected<std::string, std::string> declarations(const types::Collection& types);

// A JSDoc block of `text` indented by `indent`, "*/" written "*\/"; empty for an empty text.
std::string jsdoc(std::string_view text, std::string_view indent);

// The lines of a documentation text (split at "\n", a "\r" before it dropped), each with every
// "*/" written "*\/" so that it cannot end the comment it is put in.
std::vector<std::string> comment_lines(std::string_view text);
std::string escape_comment_end(std::string_view text);

}  // namespace tavro::codegen
