/*
 * Checks prompt templates, fills and translates them, and turns command results into completion
 * candidates. `check_prompts` requires the names in braces in a text and the declared arguments to
 * be the same set, `localized` holds a translated text to that same match, and `render` replaces
 * the placeholders in a single pass. For a completion, `arguments` builds the command's argument
 * object and `values` reads the candidates out of its result. Nothing here keeps state between
 * calls: the limits are constants and translation works on a copy.
 */
#include "tavro/mcp/prompt.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "tavro/container.hpp"
#include "tavro/i18n.hpp"
#include "tavro/log.hpp"
#include "tavro/mcp/settings.hpp"
#include "tavro/text.hpp"

namespace tavro::mcp {

namespace {

// The first two limits count Unicode scalar values; the name limit counts bytes, which comes to
// the same for names because they are ASCII.
constexpr std::size_t kMaxArgumentChars = 2000;
constexpr std::size_t kMaxTypedChars = 100;
constexpr std::size_t kMaxNameChars = 64;

bool is_prompt_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameChars
         && std::all_of(name.begin(), name.end(),
                        [](char c) { return text::is_ascii_alnum(c) || c == '_' || c == '-'; });
}

bool is_placeholder_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return text::is_ascii_alnum(c) || c == '_' || c == '-';
  });
}

// Counts the bytes that don't continue a UTF-8 sequence (10xxxxxx), so "é", two bytes long, counts
// as one.
std::size_t scalar_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The first `n` Unicode scalar values of a UTF-8 text.
std::string_view first_scalars(std::string_view s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The cut falls on the first byte of scalar n + 1, so no sequence is split: two scalars of
    // "aéb" end at byte 3. A text of n or fewer comes back whole.
    if ((s[i] & 0xC0) != 0x80 && seen++ == n) return s.substr(0, i);
  }
  return s;
}

// Sets `value` at the nested path and keeps the other members of objects already there. Indexing
// adds a missing member as null, and the next round turns null, or anything else that isn't an
// object, into an object.
void put_at(Json& object, const std::vector<std::string>& path, Json value) {
  Json* at = &object;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!at->is_object()) *at = Json::object();
    at = &(*at)[path[i]];
  }
  *at = std::move(value);
}

}  // namespace

std::vector<std::string> placeholders(std::string_view t) {
  std::vector<std::string> out;
  // The search resumes one past the brace, not past the name, so "{{city}}" still yields `city`,
  // from its second brace.
  for (std::size_t i = t.find('{'); i != std::string_view::npos; i = t.find('{', i + 1)) {
    std::size_t j = i + 1;
    while (j < t.size() && (text::is_ascii_alnum(t[j]) || t[j] == '_' || t[j] == '-')) ++j;
    if (j > i + 1 && j < t.size() && t[j] == '}') {
      std::string name(t.substr(i + 1, j - i - 1));
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    }
  }
  return out;
}

std::expected<std::string, std::string> Prompt::render(const Json& given) const {
  // All values are gathered before the text is read, so a refused argument ends the call early.
  // Members of `given` that no argument names are ignored.
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& a : arguments) {
    const auto it = given.is_object() ? given.find(a.name) : given.end();
    // A `given` that isn't an object counts as one without members, and null counts as absent.
    if (!given.is_object() || it == given.end() || it->is_null()) {
      if (a.required) return std::unexpected(fmt::format("`{}` is required", a.name));
      // The empty value makes the placeholder vanish; without this pair it would be copied out
      // literally.
      values.emplace_back(a.name, "");
      continue;
    }
    if (!it->is_string()) return std::unexpected(fmt::format("`{}` must be a string", a.name));
    const std::string& v = it->get_ref<const std::string&>();
    if (scalar_count(v) > kMaxArgumentChars) {
      return std::unexpected(
          fmt::format("`{}` is longer than {} characters", a.name, kMaxArgumentChars));
    }
    // Blank text is refused only for a required argument, and the value kept below is the
    // untrimmed one.
    if (a.required && text::trim_unicode(v).empty()) {
      return std::unexpected(fmt::format("`{}` is required", a.name));
    }
    values.emplace_back(a.name, v);
  }
  std::string out;
  std::size_t i = 0;
  // Values go straight to `out` and are never scanned again, so a value of "{b}" stays as typed
  // even when `b` is an argument too.
  while (i < text.size()) {
    const auto open = text.find('{', i);
    if (open == std::string::npos) break;
    out.append(text, i, open - i);
    const auto close = text.find('}', open + 1);
    const auto value =
        close == std::string::npos
            ? values.end()
            : std::find_if(values.begin(), values.end(), [&](const auto& v) {
                return v.first == std::string_view(text).substr(open + 1, close - open - 1);
              });
    // Without a match only the brace is copied and the scan goes on right behind it: in "{x
    // {city}" the first name tried is "x {city", then the second brace finds `city`.
    if (value == values.end()) {
      out += '{';
      i = open + 1;
    } else {
      out += value->second;
      i = close + 1;
    }
  }
  if (i < text.size()) out.append(text, i);
  return out;
}

Prompt Prompt::localized(const i18n::Translator& translator) const {
  Prompt out = *this;
  const auto look = [&](std::string_view suffix) {
    return translator.lookup(fmt::format("prompts.{}.{}", name, suffix));
  };
  if (auto title = look("title")) out.title = std::string(*title);
  if (auto description = look("description")) out.description = std::string(*description);
  if (auto translated = look("text")) {
    auto found = placeholders(*translated);
    std::vector<std::string> declared;
    for (const auto& a : arguments) declared.push_back(a.name);
    std::vector<std::string> wanted = declared;
    // Sorting lets a translation use the arguments in another order; `declared` keeps the declared
    // order for the warning.
    std::sort(found.begin(), found.end());
    std::sort(wanted.begin(), wanted.end());
    if (found == wanted) {
      out.text = std::string(*translated);
    } else {
      log::log(log::Level::warn, "tavro::mcp",
               fmt::format("`prompts.{}.text` in `{}` doesn't have the prompt's arguments ({}): "
                           "using the text given",
                           name, translator.locale(), fmt::join(declared, ", ")));
    }
  }
  // Descriptions are replaced even when the translated text was refused. Names stay as they are,
  // since `render` looks values up by them.
  for (auto& a : out.arguments) {
    if (auto d = look(fmt::format("arguments.{}", a.name))) a.description = std::string(*d);
  }
  return out;
}

Prompt Prompt::localized_in(const Ctx& ctx) const {
  auto translator = ctx.resolve<i18n::Translator>();
  return translator ? localized(*translator) : *this;
}

Json Completion::arguments(std::string_view typed) const {
  Json out = Json::object();
  // Trimming comes before the cut, so leading blanks don't use up the limit.
  const std::string_view trimmed = first_scalars(text::trim_unicode(typed), kMaxTypedChars);
  if (!search_path.empty()) put_at(out, search_path, std::string(trimmed));
  // This merges into what the search path set: with the path `query`, `q` and "ab" typed, the
  // result is {"query": {"per_page": 20, "q": "ab"}}.
  if (paged) put_at(out, {"query", "per_page"}, 20);
  return out;
}

std::vector<std::string> Completion::values(const Json& result) const {
  // Takes a bare array or an object whose `data` is an array; any other result gives no
  // candidates.
  const Json* items = nullptr;
  if (result.is_object() && result.contains("data") && result["data"].is_array()) {
    items = &result["data"];
  } else if (result.is_array()) {
    items = &result;
  }
  std::vector<std::string> out;
  if (items == nullptr) return out;
  for (const Json& item : *items) {
    const Json* v = &item;
    if (item.is_object()) {
      const auto it = item.find(field);
      if (it == item.end()) continue;
      v = &*it;
    }
    std::string t;
    if (v->is_string()) {
      t = v->get<std::string>();
      if (t.empty()) continue;
    } else if (v->is_number()) {
      // A number becomes its JSON text, so 7 and "7" count as repeats of each other.
      t = v->dump();
    } else {
      continue;
    }
    if (std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
    if (out.size() == kMaxCompletions) break;
  }
  return out;
}

std::expected<void, std::string> check_prompts(const std::vector<Prompt>& prompts) {
  for (std::size_t n = 0; n < prompts.size(); ++n) {
    const Prompt& p = prompts[n];
    if (!is_prompt_name(p.name)) {
      return std::unexpected(
          fmt::format("prompt `{}`: a name is letters, digits, `_` and `-`", p.name));
    }
    if (!p.unmatched_completions.empty()) {
      return std::unexpected(fmt::format("prompt `{}`: `{}` is completed but isn't an argument",
                                         p.name, p.unmatched_completions.front()));
    }
    // The match is checked both ways: each placeholder must be declared, and further down each
    // argument must be used.
    const auto used = placeholders(p.text);
    for (const auto& u : used) {
      const bool declared = std::any_of(p.arguments.begin(), p.arguments.end(),
                                        [&](const PromptArgument& a) { return a.name == u; });
      if (!declared) {
        return std::unexpected(
            fmt::format("prompt `{}`: `{{{}}}` is in its text but isn't an argument", p.name, u));
      }
    }
    for (const auto& a : p.arguments) {
      if (!is_prompt_name(a.name) || !is_placeholder_name(a.name)) {
        return std::unexpected(fmt::format(
            "prompt `{}`: argument `{}` is letters, digits, `_` and `-`", p.name, a.name));
      }
      if (std::find(used.begin(), used.end(), a.name) == used.end()) {
        return std::unexpected(
            fmt::format("prompt `{}`: argument `{}` isn't in its text", p.name, a.name));
      }
    }
    // Compares with earlier prompts only, so a clash is reported at the second of the pair.
    for (std::size_t m = 0; m < n; ++m) {
      if (prompts[m].name == p.name) {
        return std::unexpected(fmt::format("two prompts are called `{}`", p.name));
      }
    }
  }
  return {};
}

// A prompt that names no abilities is offered under any allow list, even an empty one.
bool is_offered(const Prompt& prompt, const std::vector<std::string>& allow) {
  return std::all_of(prompt.abilities.begin(), prompt.abilities.end(),
                     [&](const std::string& a) { return matches_any(allow, a); });
}

Json prompt_json(const Prompt& p) {
  Json args = Json::array();
  for (const auto& a : p.arguments) {
    args.push_back(
        Json{{"name", a.name}, {"description", a.description}, {"required", a.required}});
  }
  Json out{{"name", p.name}, {"title", p.title}, {"arguments", std::move(args)}};
  // The member is left out when there is no description, rather than sent as null.
  if (p.description) out["description"] = *p.description;
  return out;
}

}  // namespace tavro::mcp
