/*
 * Turns type descriptions into TypeScript text by walking them recursively. `inline_type`
 * dispatches on the kind of a type and hands records to `record_text` and lists of types to
 * `joined`, which call it back for each nested type. `declarations` sorts the named types and
 * writes each through `definition_text`, which spreads records and enumerations over several lines
 * so that documentation fits between them, and leaves the rest to `inline_type`. The first failure
 * ends the walk and travels up as the error text. The collection is only read: it supplies the
 * names behind references.
 */
#include "tavro/codegen/typescript.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "tavro/text.hpp"

namespace tavro::codegen {

using types::Primitive;
using types::Type;

namespace {

using Text = std::expected<std::string, std::string>;

// Only ASCII names count, so a name with other letters is quoted by `property`, which TypeScript
// accepts as well. `op-code` fails on the hyphen and `2fa` on its first character. The empty name
// is refused first, since both `name[0]` and `begin() + 1` need a character.
bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  const auto head = [](char c) { return text::is_ascii_alpha(c) || c == '_' || c == '$'; };
  if (!head(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char c) { return head(c) || text::is_ascii_digit(c); });
}

// Quoting goes through a JSON string, so quotes and backslashes inside the name come out escaped.
// The name must be valid UTF-8, because `dump` throws on anything else.
std::string property(std::string_view name) {
  return is_identifier(name) ? std::string(name) : nlohmann::json(std::string(name)).dump();
}

// Wide integers fall to the default branch and fail: the type mapping has to replace them before
// any text is written.
Text primitive_text(Primitive p) {
  switch (p) {
    case Primitive::i8:
    case Primitive::i16:
    case Primitive::i32:
    case Primitive::u8:
    case Primitive::u16:
    case Primitive::u32:
    case Primitive::f16:
    case Primitive::f32:
    case Primitive::f64:
    case Primitive::f128:
      return "number";
    case Primitive::boolean:
      return "boolean";
    case Primitive::character:
    case Primitive::string:
      return "string";
    default:
      return std::unexpected(fmt::format(
          "{} has no TypeScript form before the bindings' type mapping", types::word(p)));
  }
}

// The text every other word of an open vocabulary is: any string, kept apart from `string` itself
// so that editors still offer the known words.
constexpr std::string_view kOtherWord = "(string & {})";

// A union or an intersection needs parentheses as a list's element.
bool needs_parens(const Type& t) {
  // `[]` binds tighter than `|` and `&`: without parentheses, a list of `string | null` would read
  // `string | null[]`, a string or an array of nulls.
  if (std::holds_alternative<types::Nullable>(t.kind)
      || std::holds_alternative<types::Intersection>(t.kind)
      || std::holds_alternative<types::Open>(t.kind)) {
    return true;
  }
  const auto* e = std::get_if<types::Enum>(&t.kind);
  // One variant alone is no union, so `"a"[]` stands without parentheses. Skipped variants are
  // counted too, which at worst adds a redundant pair.
  return e != nullptr && e->variants.size() > 1;
}

// Stops at the first element that fails and returns its error. No elements give an empty text,
// which is how an empty tuple becomes `[]`.
Text joined(const std::vector<Type>& ts, const types::Collection& types, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < ts.size(); ++i) {
    auto t = inline_type(ts[i], types);
    if (!t) return t;
    out += (i == 0 ? "" : std::string(sep)) + *t;
  }
  return out;
}

Text record_text(const types::Record& r, const types::Collection& types) {
  switch (r.shape) {
    case types::Record::Shape::unit:
      return "null";
    case types::Record::Shape::unnamed: {
      std::vector<Type> elements;
      // A field without a type is left out before the elements are counted, so the choice between
      // a bare type and a tuple rests on the typed fields alone.
      for (const auto& f : r.fields) {
        if (f.type) elements.push_back(**f.type);
      }
      if (elements.size() == 1) return inline_type(elements[0], types);
      auto inner = joined(elements, types, ", ");
      if (!inner) return inner;
      return "[" + *inner + "]";
    }
    case types::Record::Shape::named:
      break;
  }
  std::string out;
  for (const auto& f : r.fields) {
    if (!f.type) continue;
    auto t = inline_type(**f.type, types);
    if (!t) return t;
    // The separator depends on the text so far and not on an index, because a typeless first field
    // would otherwise leave a leading "; ".
    out += (out.empty() ? "" : "; ") + property(f.name) + (f.optional ? "?: " : ": ") + *t;
  }
  // In TypeScript `{}` accepts almost any value that is not null or undefined, so an object
  // without members is spelled this way instead.
  if (out.empty()) return "Record<string, never>";
  return "{ " + out + " }";
}

// A unit variant `A` gives `"A"`, while `A` with a named `id` field of type u32 gives `{ A: { id:
// number } }`. As a value the name is always quoted; as a key it goes through `property` and is
// quoted only when it has to be.
Text variant_text(const types::Variant& v, const types::Collection& types) {
  const std::string tag = nlohmann::json(v.name).dump();
  if (v.fields.shape == types::Record::Shape::unit) return tag;
  auto inner = record_text(v.fields, types);
  if (!inner) return inner;
  return "{ " + property(v.name) + ": " + *inner + " }";
}

// An absent deprecation differs from an empty one, which still writes a bare `@deprecated`. The
// tag gets its own line: "Old." deprecated with "use Row" becomes "Old.", a line break, then
// "@deprecated use Row".
std::string doc_with_deprecation(std::string doc, const std::optional<std::string>& deprecated) {
  if (!deprecated) return doc;
  if (!doc.empty()) doc += "\n";
  return doc + (deprecated->empty() ? "@deprecated" : "@deprecated " + *deprecated);
}

Text definition_text(const types::NamedType& named, const types::Collection& types) {
  const Type& def = named.definition;
  if (const auto* r = std::get_if<types::Record>(&def.kind);
      r && r->shape == types::Record::Shape::named && !r->fields.empty()) {
    std::string out = "{\n";
    for (const auto& f : r->fields) {
      if (!f.type) continue;
      auto t = inline_type(**f.type, types);
      if (!t) return t;
      out += jsdoc(doc_with_deprecation(f.doc, f.deprecated), "  ");
      out += "  " + property(f.name) + (f.optional ? "?: " : ": ") + *t + ";\n";
    }
    return out + "}";
  }
  // This text begins with a line break, and `declarations` looks for it to decide whether a space
  // follows the equals sign.
  if (const auto* e = std::get_if<types::Enum>(&def.kind); e && !e->variants.empty()) {
    std::string out;
    for (const auto& v : e->variants) {
      if (v.skipped) continue;
      auto t = variant_text(v, types);
      if (!t) return t;
      // TypeScript allows a `|` before the first member of a union, so every variant is written
      // alike and its documentation can stand right above it.
      out += "\n" + jsdoc(doc_with_deprecation(v.doc, v.deprecated), "  ") + "  | " + *t;
    }
    return out;
  }
  return inline_type(def, types);
}

}  // namespace

std::string escape_comment_end(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // The slash itself is copied on the next turn, after the backslash. The bounds check keeps a
    // star at the very end of the text from reading past it.
    if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') out += '\\';
  }
  return out;
}

// There is always at least one line: an empty text gives one empty line, and "a\n" gives "a" and
// an empty line. In that last turn `start` equals the size, which `substr` still accepts.
std::vector<std::string> comment_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(escape_comment_end(line));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// The block ends with a line break, so callers append the documented item directly. An empty line
// becomes " *" without a trailing space.
std::string jsdoc(std::string_view text, std::string_view indent) {
  if (text.empty()) return {};
  std::string out = std::string(indent) + "/**\n";
  for (const std::string& line : comment_lines(text)) {
    out += std::string(indent) + (line.empty() ? " *" : " * " + line) + "\n";
  }
  return out + std::string(indent) + " */\n";
}

std::expected<std::string, std::string> inline_type(const Type& type,
                                                    const types::Collection& types) {
  return std::visit(
      [&](const auto& k) -> Text {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Primitive>) {
          return primitive_text(k);
        } else if constexpr (std::is_same_v<K, types::List>) {
          auto inner = inline_type(*k.element, types);
          if (!inner) return inner;
          return needs_parens(*k.element) ? "(" + *inner + ")[]" : *inner + "[]";
        } else if constexpr (std::is_same_v<K, types::Map>) {
          auto key = inline_type(*k.key, types);
          if (!key) return key;
          auto value = inline_type(*k.value, types);
          if (!value) return value;
          // A mapped type is used because an index signature does not accept a union of literals
          // as its key, which an enumeration key produces.
          return "{ [key in " + *key + "]: " + *value + " }";
        } else if constexpr (std::is_same_v<K, types::Nullable>) {
          auto inner = inline_type(*k.inner, types);
          if (!inner) return inner;
          return *inner + " | null";
        } else if constexpr (std::is_same_v<K, types::Record>) {
          return record_text(k, types);
        } else if constexpr (std::is_same_v<K, types::Enum>) {
          std::string out;
          for (const auto& v : k.variants) {
            if (v.skipped) continue;
            auto t = variant_text(v, types);
            if (!t) return t;
            out += (out.empty() ? "" : " | ") + *t;
          }
          // With no variant left no value is possible, hence `never`. The open form below compares
          // against this exact word.
          return out.empty() ? "never" : out;
        } else if constexpr (std::is_same_v<K, types::Open>) {
          auto known = inline_type(*k.known, types);
          if (!known) return known;
          // `never` adds nothing to a union, so an open vocabulary without known words is just the
          // catch-all text.
          if (*known == "never") return std::string(kOtherWord);
          return *known + " | " + std::string(kOtherWord);
        } else if constexpr (std::is_same_v<K, types::Tuple>) {
          auto inner = joined(k.elements, types, ", ");
          if (!inner) return inner;
          return "[" + *inner + "]";
        } else if constexpr (std::is_same_v<K, types::Intersection>) {
          return joined(k.parts, types, " & ");
        } else if constexpr (std::is_same_v<K, types::Inline>) {
          return inline_type(*k.target, types);
        } else if constexpr (std::is_same_v<K, types::Reference>) {
          // The lookup serves only to get the name and to catch an unregistered id. The definition
          // is not entered, so a type that refers to itself still ends the recursion.
          const types::NamedType* target = types.find(k.id);
          if (target == nullptr) {
            return std::unexpected(fmt::format("`{}` is referred to but not registered", k.id));
          }
          if (k.generics.empty()) return target->name;
          auto args = joined(k.generics, types, ", ");
          if (!args) return args;
          return target->name + "<" + *args + ">";
        } else {
          // Whatever kind remains must have a `name`, which is written without a lookup, as for a
          // generic parameter `T`. A new kind without such a member fails to compile here until it
          // gets its own branch.
          return k.name;
        }
      },
      type.kind);
}

std::expected<std::string, std::string> declarations(const types::Collection& types) {
  std::vector<const types::NamedType*> sorted = types.all();
  std::ranges::sort(sorted, [](const auto* a, const auto* b) {
    // The id breaks ties between equal names, so the clash reported below names the two types in
    // the same order on every run.
    return a->name != b->name ? a->name < b->name : a->id() < b->id();
  });
  std::string out;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const types::NamedType& t = *sorted[i];
    // Sorting has put equal names side by side, so comparing with the previous entry finds every
    // clash.
    if (i > 0 && sorted[i - 1]->name == t.name) {
      return std::unexpected(fmt::format("two types are named `{}` ({} and {}); rename one", t.name,
                                         sorted[i - 1]->id(), t.id()));
    }
    auto body = definition_text(t, types);
    // The id is put in front because the inner error tells only what failed, not in which named
    // type.
    if (!body) return std::unexpected(fmt::format("{}: {}", t.id(), body.error()));
    std::string generics;
    if (!t.generics.empty()) {
      generics = "<";
      for (std::size_t g = 0; g < t.generics.size(); ++g) {
        generics += (g == 0 ? "" : ", ") + t.generics[g];
      }
      generics += ">";
    }
    if (!out.empty()) out += "\n";
    out += jsdoc(doc_with_deprecation(t.doc, t.deprecated), "");
    // An enumeration's variants start on their own lines.
    const std::string_view gap = body->starts_with('\n') ? "" : " ";
    out += "export type " + t.name + generics + " =" + std::string(gap) + *body + ";\n";
  }
  return out;
}

}  // namespace tavro::codegen
