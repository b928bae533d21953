#include "tavro/mcp/resolve.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

#include "tavro/percent.hpp"
#include "tavro/text.hpp"

namespace tavro::mcp {

namespace {

using Json = nlohmann::json;

// Indexing a new name gives null, which `push_back` turns into an array, so one name can hold
// several messages.
void add_uri_problem(Json& problems, const std::string& name, std::string message) {
  problems[name].push_back(std::move(message));
}

// "a//b" gives "a", "" and "b", and an empty text gives one empty piece, never none.
std::vector<std::string_view> split_keeping_empty(std::string_view text, char at) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto i = text.find(at);
    out.push_back(text.substr(0, i));
    if (i == std::string_view::npos) return out;
    text.remove_prefix(i + 1);
  }
}

// The JSON value of a variable's text, or the message of why it is not one.
std::expected<Json, std::string> typed_var_value(const Var& v, const std::string& t) {
  switch (v.kind) {
    case VarKind::text:
      return Json(t);
    case VarKind::integer:
    case VarKind::non_negative: {
      std::int64_t n = 0;
      const bool digits = !t.empty() && t != "-" && t.front() != '+';
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      // `from_chars` stops at the first character it can't use, so "12x" is caught by the `end`
      // check and a value beyond 64 bits by `ec`.
      if (!digits || ec != std::errc() || end != t.data() + t.size()) {
        return std::unexpected(fmt::format("must be an integer, not `{}`", t));
      }
      if (v.kind == VarKind::non_negative && n < 0) {
        return std::unexpected(fmt::format("must be 0 or more, not `{}`", t));
      }
      return Json(n);
    }
    case VarKind::number: {
      double d = 0;
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
      // `from_chars` also reads "inf" and "nan"; refusing any `i` or `n` keeps them out, while
      // "1e5" passes. JSON has no way to write either.
      const bool plain =
          !t.empty() && text::ascii_lower(t).find_first_of("in") == std::string::npos;
      if (!plain || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(d)) {
        return std::unexpected(fmt::format("must be a number, not `{}`", t));
      }
      return Json(d);
    }
    case VarKind::boolean:
      if (t == "true") return Json(true);
      if (t == "false") return Json(false);
      return std::unexpected(fmt::format("must be `true` or `false`, not `{}`", t));
    case VarKind::choice:
      for (const auto& c : v.choices) {
        if (c == t) return Json(t);
      }
      return std::unexpected(
          fmt::format("must be one of {}, not `{}`", fmt::join(v.choices, ", "), t));
  }
  // Each case above returns, so a kind without a case of its own is taken as text.
  return Json(t);
}

}  // namespace

// Valid escapes aren't enough: "%FF" decodes to a byte that isn't UTF-8 and gives none, which
// keeps such bytes out of the JSON values.
std::optional<std::string> percent_decode(std::string_view text) {
  auto out = text::percent_decode(text);
  if (!out || !text::valid_utf8(*out)) return std::nullopt;
  return out;
}

Resolution resolve(const std::vector<agent::Tool>& tools, std::string_view uri) {
  // Fixed resources are compared with the whole URI, undecoded, and all of them before any
  // template, so an exact match wins whatever the order of the tools.
  for (const agent::Tool& t : tools) {
    if (t.resource && uri == "app://" + t.name) return Found{&t, *t.resource};
  }
  const agent::Tool* tool = nullptr;
  std::string_view rest;
  for (const agent::Tool& t : tools) {
    if (!t.uri_template) continue;
    const std::string prefix = "app://" + t.name;
    if (!uri.starts_with(prefix)) continue;
    const std::string_view after = uri.substr(prefix.size());
    if (after.empty() || after.front() == '/' || after.front() == '?') {
      tool = &t;
      rest = after;
      break;
    }
  }
  if (tool == nullptr) return NotFound{};
  Json problems = Json::object();
  // Checked after the match, so an overlong URI that fits no tool is reported as not found.
  if (uri.size() > kMaxUriBytes) {
    add_uri_problem(problems, "uri", fmt::format("is longer than {} bytes", kMaxUriBytes));
    return Invalid{std::move(problems)};
  }
  const Template& tpl = *tool->uri_template;
  const auto q = rest.find('?');
  const std::string_view path = rest.substr(0, q);
  std::vector<std::string_view> segments;
  // The leading slash is dropped first. An empty path has no segments, but "/" has one empty
  // segment and "/a/" has two.
  if (!path.empty()) segments = split_keeping_empty(path.substr(1), '/');
  std::vector<const Var*> path_vars;
  for (const Var& v : tpl.vars) {
    // Required variables are the path segments, in the template's order; the others are query
    // parameters.
    if (v.required) path_vars.push_back(&v);
  }
  // The loop below pairs segments and variables by index, so unequal counts must end here.
  if (segments.size() != path_vars.size()) {
    std::string shown;
    for (const Var* v : path_vars) shown += fmt::format("/{{{}}}", v->name);
    add_uri_problem(problems, "uri",
                    fmt::format("takes {} path segment(s) ({}), not {}", path_vars.size(), shown,
                                segments.size()));
    return Invalid{std::move(problems)};
  }
  std::map<std::string, std::string> texts;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // Decoding comes after the split, so an escaped slash ("%2F") stays inside its segment.
    auto decoded = percent_decode(segments[i]);
    if (!decoded) {
      add_uri_problem(problems, path_vars[i]->name, "isn't valid percent-encoded UTF-8");
    } else {
      texts[path_vars[i]->name] = std::move(*decoded);
    }
  }
  if (q != std::string_view::npos) {
    for (const std::string_view piece : split_keeping_empty(rest.substr(q + 1), '&')) {
      const auto eq = piece.find('=');
      const auto name = percent_decode(piece.substr(0, eq));
      if (!name) {
        add_uri_problem(problems, "uri", fmt::format("has a malformed parameter `{}`", piece));
        continue;
      }
      // A path variable repeated in the query isn't accepted as a parameter, so it can't replace
      // the segment's value.
      const bool is_query_var = std::any_of(tpl.vars.begin(), tpl.vars.end(), [&](const Var& v) {
        return !v.required && v.name == *name;
      });
      if (!is_query_var) {
        add_uri_problem(problems, *name, "isn't a parameter of this resource");
        continue;
      }
      if (texts.contains(*name)) {
        add_uri_problem(problems, *name, "is given more than once");
        continue;
      }
      // "q" and "q=" both give an empty text, and only the first "=" separates: "q=a=b" gives
      // "a=b".
      auto value = percent_decode(eq == std::string_view::npos ? "" : piece.substr(eq + 1));
      if (!value) {
        add_uri_problem(problems, *name, "isn't valid percent-encoded UTF-8");
      } else {
        texts[*name] = std::move(*value);
      }
    }
  }
  std::vector<Json> args;
  for (const ArgShape s : tpl.shapes) {
    args.push_back(s == ArgShape::whole ? Json(nullptr) : Json::object());
  }
  for (const Var& v : tpl.vars) {
    const auto t = texts.find(v.name);
    // A query variable that wasn't given adds nothing here, so its field stays absent or its whole
    // argument stays null.
    if (t == texts.end() || v.argument >= args.size()) continue;
    auto value = typed_var_value(v, t->second);
    if (!value) {
      add_uri_problem(problems, v.name, std::move(value.error()));
      continue;
    }
    // Variables with the same argument index and different fields build up one object together.
    if (v.field) {
      args[v.argument][*v.field] = std::move(*value);
    } else {
      args[v.argument] = std::move(*value);
    }
  }
  if (!problems.empty()) return Invalid{std::move(problems)};
  for (std::size_t i = 0; i < args.size(); ++i) {
    // An optional object that received no field becomes null; one of any other object shape stays
    // {}.
    if (tpl.shapes[i] == ArgShape::optional_object && args[i].empty()) args[i] = nullptr;
  }
  return Found{tool, std::move(args)};
}

}  // namespace tavro::mcp
