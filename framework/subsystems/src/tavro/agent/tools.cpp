/*
 * Turns registered commands into the tools an agent is offered, and checks the completions that
 * draw on them. `catalog` selects commands by ability and renders their signatures as JSON
 * Schemas; from the finished input schema it derives the resource arguments and URI template of
 * commands that only read and need no confirmation. The listing functions work from those `Tool`
 * values alone, and the completion checks look commands up in the same list, so the catalog has to
 * be built first. `AgentCatalog` keeps no state and forwards to these functions, except that
 * `signatures` reads the registry itself.
 */
#include "tavro/agent/tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "tavro/mcp/prompt.hpp"
#include "tavro/mcp/schema.hpp"
#include "tavro/text.hpp"

namespace tavro::agent {

using mcp::ArgShape;
using mcp::Completion;
using mcp::Mcp;
using mcp::Template;
using mcp::Var;
using mcp::VarKind;
namespace schema = mcp::schema;

namespace {

// Bounds the unwrapping in `classify_schema`: a `$ref` that leads back to itself would otherwise
// loop forever. A schema still wrapped in a `$ref` after 15 steps ends up as `other`.
constexpr int kMaxUnwrap = 15;

// A null list, which is what `member_of` gives for an absent `required`, lists nothing.
bool listed_in(const Json& list, std::string_view name) {
  return list.is_array()
         && std::any_of(list.begin(), list.end(), [&](const Json& v) { return v == name; });
}

bool is_null_schema(const Json& s) {
  return s.is_object() && s.contains("type") && s["type"] == "null";
}

// What one property schema is, as a template variable sees it.
struct VarShape {
  // `plain` can be a template variable by itself and `object` can be spread into one variable per
  // property; the remaining shapes make `make_template` refuse the command.
  enum class Of { plain, object, map, list, any, other };
  // Starts as `other` so that an early return from `classify_schema` already means "not plain".
  Of of = Of::other;
  VarKind kind = VarKind::text;
  std::vector<std::string> choices;
  bool nullable = false;
  // Points into the schema or `$defs` passed to `classify_schema`, so it must not outlive them.
  // Stays null when a `$ref` names no definition.
  const Json* schema = nullptr;
};

// Works in two phases: first it peels off wrappers (`$ref`, a one-element `allOf`, "or null")
// until none is left, then it classifies what remains. A `start` that is no object, such as the
// null of a missing property, comes out as `other`.
VarShape classify_schema(const Json& start, const Json& defs) {
  VarShape out;
  const Json* s = &start;
  for (int step = 0; step < kMaxUnwrap && s->is_object(); ++step) {
    if (const auto ref = s->find("$ref"); ref != s->end() && ref->is_string()) {
      const std::string& target = ref->get_ref<const std::string&>();
      if (!target.starts_with("#/$defs/")) break;
      // 8 is the length of "#/$defs/": "#/$defs/Filter" looks up "Filter". An unknown name returns
      // `other`.
      const auto def = defs.is_object() ? defs.find(target.substr(8)) : defs.end();
      if (!defs.is_object() || def == defs.end()) return out;
      s = &*def;
      continue;
    }
    if (const auto all = s->find("allOf"); all != s->end() && all->is_array() && all->size() == 1) {
      s = &(*all)[0];
      continue;
    }
    if (const auto any = s->find("anyOf"); any != s->end() && any->is_array()) {
      std::vector<const Json*> others;
      std::size_t nulls = 0;
      for (const Json& alt : *any) {
        if (is_null_schema(alt)) {
          ++nulls;
        } else {
          others.push_back(&alt);
        }
      }
      // Nullability found here sticks through later steps: {"anyOf": [{"$ref": "#/$defs/Page"},
      // {"type": "null"}]} sets `nullable`, moves to the `$ref`, and the next step goes on to the
      // definition of Page. Two or more non-null alternatives are left for the choice test below.
      if (others.size() == 1 && nulls > 0) {
        s = others[0];
        out.nullable = true;
        continue;
      }
    }
    break;
  }
  out.schema = s;
  if (!s->is_object()) return out;
  // An `anyOf` of string constants is a choice: constants "asc" and "desc" plus a null give the
  // choices asc and desc, nullable. One alternative of another sort makes the whole schema
  // `other`.
  if (const auto any = s->find("anyOf"); any != s->end() && any->is_array()) {
    bool saw_null = false;
    std::vector<std::string> words;
    for (const Json& alt : *any) {
      if (is_null_schema(alt)) {
        saw_null = true;
        continue;
      }
      const auto c = alt.is_object() ? alt.find("const") : alt.end();
      if (!alt.is_object() || c == alt.end() || !c->is_string()) return out;
      words.push_back(c->get<std::string>());
    }
    // An empty `anyOf`, or one of nulls alone, offers nothing to choose from.
    if (words.empty()) return out;
    out.of = VarShape::Of::plain;
    out.kind = VarKind::choice;
    out.choices = std::move(words);
    out.nullable = out.nullable || saw_null;
    return out;
  }
  if (const auto c = s->find("const"); c != s->end() && c->is_string()) {
    out.of = VarShape::Of::plain;
    out.kind = VarKind::choice;
    out.choices = {c->get<std::string>()};
    return out;
  }
  const auto type = s->find("type");
  if (type == s->end()) {
    // The empty schema {} accepts any JSON; a schema with other keywords but no `type` stays
    // `other`.
    if (s->empty()) out.of = VarShape::Of::any;
    return out;
  }
  // Set ahead of the chain for the four scalar types; the later branches overwrite it.
  out.of = VarShape::Of::plain;
  if (*type == "string") {
    out.kind = VarKind::text;
  } else if (*type == "integer") {
    const auto min = s->find("minimum");
    // Just a minimum of exactly 0 gives `non_negative`; a minimum of 1 or none at all gives
    // `integer`.
    const bool zero = min != s->end() && min->is_number_integer() && *min == 0;
    out.kind = zero ? VarKind::non_negative : VarKind::integer;
  } else if (*type == "number") {
    out.kind = VarKind::number;
  } else if (*type == "boolean") {
    out.kind = VarKind::boolean;
  } else if (*type == "object") {
    const auto props = s->find("properties");
    // Named properties can become variables, so they separate an object from a map, whose keys are
    // not known beforehand.
    out.of = props != s->end() && props->is_object() ? VarShape::Of::object : VarShape::Of::map;
  } else if (*type == "array") {
    out.of = VarShape::Of::list;
  } else {
    out.of = VarShape::Of::other;
  }
  return out;
}

// A sentence fragment: callers put the argument's name before it, as in "`tags` is a list". They
// call it after ruling out `plain`, so the default stands for `other`.
std::string_view not_plain_reason(const VarShape& s) {
  switch (s.of) {
    case VarShape::Of::object:
      return "is a nested object";
    case VarShape::Of::list:
      return "is a list";
    case VarShape::Of::map:
      return "is a map";
    case VarShape::Of::any:
      return "takes any JSON";
    default:
      return "isn't a plain value";
  }
}

bool is_variable_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return text::is_ascii_alnum(c) || c == '_';
  });
}

// A missing key, or a parent that is no object, yields a shared null, so lookups can be chained
// without testing each level; `operator[]` on a const Json must not be given an absent key. The
// reference points into `object`, so don't pass a temporary.
const Json& member_of(const Json& object, std::string_view key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// The argument values of the resource "app://NAME", or none when a required argument has no
// value that can stand for it.
std::optional<std::vector<Json>> resource_defaults(const std::vector<std::string>& arguments,
                                                   const Json& input) {
  std::vector<Json> out;
  const Json& required = member_of(input, "required");
  for (const auto& name : arguments) {
    // An optional argument is read as null.
    if (!listed_in(required, name)) {
      out.emplace_back(nullptr);
      continue;
    }
    const Json* prop = &member_of(member_of(input, "properties"), name);
    // Follows a single `$ref`, unlike `classify_schema`. If that leads to another `$ref` or to no
    // definition, the `type` test below fails and the command gets no resource.
    if (const Json& ref = member_of(*prop, "$ref"); ref.is_string()) {
      const std::string& target = ref.get_ref<const std::string&>();
      if (target.starts_with("#/$defs/"))
        prop = &member_of(member_of(input, "$defs"), target.substr(8));
    }
    const Json& own = member_of(*prop, "required");
    if (member_of(*prop, "type") == "object" && (!own.is_array() || own.empty())) {
      out.emplace_back(Json::object());
    } else {
      return std::nullopt;
    }
  }
  // With no arguments this is an empty vector, which is different from none: the command does have
  // a resource.
  return out;
}

// Looks at the outermost type alone: a list of nullable items is not nullable itself.
bool param_nullable(const types::Type& t) {
  return std::holds_alternative<types::Nullable>(t.kind);
}

// `key` is "uri" or "uriTemplate", the one difference between the two kinds of listing.
Json listing_entry(const Tool& t, std::string_view key, std::string value) {
  Json e{{key, std::move(value)}, {"name", t.name}, {"mimeType", "application/json"}};
  if (!t.description.empty()) e["description"] = t.description;
  return e;
}

}  // namespace

// Collects the variables argument by argument, then writes the text from them. A plain argument
// becomes one variable and an object argument one per property; the first argument that fits
// neither ends the attempt with its reason. `input` must already carry its `$defs`, or references
// can't be resolved.
std::expected<Template, std::string> make_template(std::string_view name,
                                                   const std::vector<std::string>& arguments,
                                                   const Json& input) {
  Template out;
  const Json& defs = member_of(input, "$defs");
  const Json& required = member_of(input, "required");
  auto add = [&](Var v) -> std::expected<void, std::string> {
    if (!is_variable_name(v.name)) {
      return std::unexpected(
          fmt::format("`{}` isn't a URI template variable name (letters, digits, `_`)", v.name));
    }
    // Variables share one flat namespace, because a property's variable drops its argument's name:
    // an argument `id` beside an argument `filter` with a property `id` would make `{id}`
    // ambiguous.
    if (std::any_of(out.vars.begin(), out.vars.end(),
                    [&](const Var& earlier) { return earlier.name == v.name; })) {
      return std::unexpected(fmt::format("`{}` names two arguments", v.name));
    }
    out.vars.push_back(std::move(v));
    return {};
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    const VarShape shape = classify_schema(member_of(member_of(input, "properties"), arg), defs);
    if (shape.of == VarShape::Of::plain) {
      auto added = add(Var{arg, i, std::nullopt, shape.kind, shape.choices, shape.nullable,
                           listed_in(required, arg)});
      if (!added) return std::unexpected(added.error());
      // One shape is pushed per argument, whatever its number of variables, so `shapes` stays
      // parallel to `arguments`.
      out.shapes.push_back(ArgShape::whole);
      continue;
    }
    if (shape.of != VarShape::Of::object) {
      return std::unexpected(fmt::format("`{}` {}", arg, not_plain_reason(shape)));
    }
    // Read from the unwrapped schema, since `$ref` or "or null" wrappers don't carry the object's
    // own `required`.
    const Json& own_required = member_of(*shape.schema, "required");
    // `properties` is known to exist here because the shape is `object`. nlohmann::json keeps keys
    // sorted, so the variables follow in alphabetical order, not in declaration order.
    for (const auto& [prop, schema] : (*shape.schema)["properties"].items()) {
      const VarShape inner = classify_schema(schema, defs);
      // Spreading stops after one level: an object inside the object is refused as `arg.prop`.
      if (inner.of != VarShape::Of::plain) {
        return std::unexpected(fmt::format("`{}.{}` {}", arg, prop, not_plain_reason(inner)));
      }
      // A nullable object may be left out as a whole, so none of its properties can be a required
      // variable.
      auto added = add(Var{prop, i, prop, inner.kind, inner.choices, inner.nullable,
                           !shape.nullable && listed_in(own_required, prop)});
      if (!added) return std::unexpected(added.error());
    }
    out.shapes.push_back(shape.nullable ? ArgShape::optional_object : ArgShape::object);
  }
  out.text = fmt::format("app://{}", name);
  std::vector<std::string> optional;
  for (const Var& v : out.vars) {
    if (v.required) {
      out.text += fmt::format("/{{{}}}", v.name);
    } else {
      optional.push_back(v.name);
    }
  }
  if (!optional.empty()) out.text += fmt::format("{{?{}}}", fmt::join(optional, ","));
  return out;
}

std::expected<std::vector<Tool>, std::string> catalog(const command::CommandRegistry& registry,
                                                      const std::vector<std::string>& allow,
                                                      const std::vector<std::string>& confirm) {
  // The signatures of every selected command go into one collection of named types.
  types::Collection types;
  // Holds pointers into the registry, which must stay alive until the loop below is done.
  // Gathering all signatures first means `types` has been through every selected command before a
  // schema is rendered from it.
  std::vector<std::pair<const command::Command*, command::CommandSig>> selected;
  for (const auto& name : registry.names()) {
    const command::Command* command = registry.find(name);
    const auto ability = command->ability();
    // A command without an ability is never exposed, whatever `allow` says; testing that first
    // also guards the dereference.
    if (!ability || !mcp::matches_any(allow, *ability)) continue;
    selected.emplace_back(command, command->sig(types));
  }

  std::vector<Tool> tools;
  for (auto& [command, sig] : selected) {
    Tool tool;
    tool.name = std::string(command->name());
    tool.ability = std::string(*command->ability());
    tool.description = std::string(command->doc());
    tool.read_only = command->is_live();
    tool.destructive = mcp::matches_any(confirm, tool.ability);

    // Gathers the named types the arguments refer to, which `with_defs` then adds to the input
    // schema, so each tool's schema can be read by itself.
    schema::Collector args(types);
    Json properties = Json::object();
    Json required = Json::array();
    for (const auto& param : sig.params) {
      tool.arguments.push_back(param.name);
      properties[param.name] = schema::json_schema(param.type, args);
      // An argument counts as required exactly when its type is not nullable; the resource and
      // template code below relies on this list.
      if (!param_nullable(param.type)) required.push_back(param.name);
    }
    Json input{
        {"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    if (!required.empty()) input["required"] = std::move(required);
    tool.input_schema = schema::with_defs(std::move(input), args);

    // A collector of its own, because results treat nullable fields differently from arguments and
    // their definitions must not mix.
    schema::Collector result(types, /*nullable_required=*/true);
    tool.output_schema = schema::with_defs(schema::json_schema(sig.result, result), result);

    // Reading a resource runs the command, so one that changes something or needs confirmation
    // gets neither a resource nor a template.
    if (tool.read_only && !tool.destructive) {
      tool.resource = resource_defaults(tool.arguments, tool.input_schema);
      // A command without arguments is covered by its plain resource, so it gets neither a
      // template nor a reason for lacking one.
      if (!tool.arguments.empty()) {
        auto made = make_template(tool.name, tool.arguments, tool.input_schema);
        if (made) {
          tool.uri_template = std::move(*made);
        } else {
          // A failed template does not fail the catalog: the tool stays listed and the reason
          // shows up in `inspect_tools`.
          tool.no_template = std::move(made.error());
        }
      }
    }
    tools.push_back(std::move(tool));
  }
  return tools;
}

Json tool_json(const Tool& tool, bool per_request) {
  Json out{
      {"name", tool.name},
      {"description", tool.description},
      {"inputSchema", tool.input_schema},
      {"annotations", {{"readOnlyHint", tool.read_only}, {"destructiveHint", tool.destructive}}}};
  // Looks at the root's own `type`: an array schema, or a bare `$ref` without a `type`, does not
  // count as an object schema.
  const bool object_schema =
      tool.output_schema.is_object() && member_of(tool.output_schema, "type") == "object";
  if (per_request || object_schema) out["outputSchema"] = tool.output_schema;
  return out;
}

Json resource_entries(const std::vector<Tool>& tools) {
  Json out = Json::array();
  for (const Tool& t : tools) {
    // Tests whether there is a value, not whether it is empty: a command without arguments has an
    // empty list and is listed.
    if (t.resource) out.push_back(listing_entry(t, "uri", "app://" + t.name));
  }
  return out;
}

// A tool can appear here and in `resource_entries` too: one whose arguments are all optional and
// plain has both a default reading and a template.
Json template_entries(const std::vector<Tool>& tools) {
  Json out = Json::array();
  for (const Tool& t : tools) {
    if (t.uri_template) out.push_back(listing_entry(t, "uriTemplate", t.uri_template->text));
  }
  return out;
}

Json inspect_tools(const std::vector<Tool>& tools) {
  Json out = Json::array();
  for (const Tool& t : tools) {
    // Passing true keeps the output schema in the entry whatever its type.
    Json e = tool_json(t, true);
    e["ability"] = t.ability;
    if (t.resource) e["resource"] = "app://" + t.name;
    if (t.uri_template) e["resourceTemplate"] = t.uri_template->text;
    if (t.no_template) e["noTemplate"] = *t.no_template;
    out.push_back(std::move(e));
  }
  return out;
}

std::expected<std::vector<Tool>, std::string> AgentCatalog::tools(
    const command::CommandRegistry& registry, const Mcp& settings) const {
  return catalog(registry, settings.allowed(), settings.confirmations());
}

Json AgentCatalog::inspect(const std::vector<Tool>& tools) const {
  return inspect_tools(tools);
}

// Covers every registered command, including those without an ability, which `catalog` leaves out.
// The type collection is shared, but the collector is new for each command, so an entry's `$defs`
// come from its own arguments and result.
std::expected<Json, std::string> AgentCatalog::signatures(
    const command::CommandRegistry& registry) const {
  types::Collection types;
  Json out = Json::object();
  for (const auto& name : registry.names()) {
    const command::CommandSig sig = registry.find(name)->sig(types);
    schema::Collector c(types);
    Json args = Json::array();
    for (const auto& p : sig.params) {
      args.push_back(Json{{"name", p.name}, {"schema", schema::json_schema(p.type, c)}});
    }
    Json returns = schema::json_schema(sig.result, c);
    Json defs = Json::object();
    // Must come after the arguments and the result are rendered, as rendering is what fills
    // `c.defs`.
    for (const auto& [def, body] : c.defs) defs[def] = body;
    out[name] = Json{{"args", std::move(args)}, {"returns", std::move(returns)}, {"$defs", defs}};
  }
  return out;
}

std::expected<void, std::string> AgentCatalog::check_assistant(
    const Mcp& grant, const std::vector<Tool>& tools) const {
  // A prompt error is returned before any completion is looked at.
  if (auto checked = mcp::check_prompts(grant.prompts()); !checked) return checked;
  return check_completions(grant, tools, false);
}

// The pointer refers to an element of `tools`, so it is valid while that vector lives and is not
// changed.
std::expected<const Tool*, std::string> completion_source(const Completion& c,
                                                          const std::vector<Tool>& tools) {
  const auto tool =
      std::find_if(tools.begin(), tools.end(), [&](const Tool& t) { return t.name == c.command; });
  if (tool == tools.end()) {
    return std::unexpected(fmt::format("`{}` isn't a command this grant offers", c.command));
  }
  if (!tool->read_only) {
    return std::unexpected(
        fmt::format("`{}` isn't a live command (one that only reads)", c.command));
  }
  if (tool->destructive) {
    return std::unexpected(fmt::format("`{}` needs the user's confirmation", c.command));
  }
  // An empty search path passes; an empty segment within it does not.
  const bool empty_segment = std::any_of(c.search_path.begin(), c.search_path.end(),
                                         [](const std::string& s) { return s.empty(); });
  if (c.field.empty() || empty_segment) {
    return std::unexpected(
        fmt::format("its field and search path from `{}` can't be empty", c.command));
  }
  return &*tool;
}

// Stops at the first failure and prefixes it with the place it was found, so one run reports one
// problem.
std::expected<void, std::string> check_completions(const Mcp& grant, const std::vector<Tool>& tools,
                                                   bool resources) {
  for (const auto& prompt : grant.prompts()) {
    // Prompts the grant does not offer are skipped, so their completions may name commands outside
    // it.
    if (!is_offered(prompt, grant.allowed())) continue;
    for (const auto& argument : prompt.arguments) {
      if (!argument.completion) continue;
      if (auto source = completion_source(*argument.completion, tools); !source) {
        return std::unexpected(fmt::format("prompt `{}`, argument `{}`: {}", prompt.name,
                                           argument.name, source.error()));
      }
    }
  }
  if (!resources) return {};
  for (const auto& rc : grant.resource_completions()) {
    // Two commands are involved: `rc.command` owns the template being completed, while
    // `rc.completion` names the one that supplies the values, checked last.
    const auto tool = std::find_if(tools.begin(), tools.end(),
                                   [&](const Tool& t) { return t.name == rc.command; });
    if (tool == tools.end() || !tool->uri_template) {
      return std::unexpected(
          fmt::format("`{}` isn't a resource template this grant offers", rc.command));
    }
    const auto& vars = tool->uri_template->vars;
    // Compares with the flat variable names, so the property `page` of an argument `filter` is
    // named `page`, not `filter.page`.
    if (std::none_of(vars.begin(), vars.end(),
                     [&](const Var& v) { return v.name == rc.variable; })) {
      return std::unexpected(
          fmt::format("`{}` has no variable `{}`", tool->uri_template->text, rc.variable));
    }
    if (auto source = completion_source(rc.completion, tools); !source) {
      return std::unexpected(
          fmt::format("`{}`'s `{{{}}}`: {}", rc.command, rc.variable, source.error()));
    }
  }
  return {};
}

}  // namespace tavro::agent
