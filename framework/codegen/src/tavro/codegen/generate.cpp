/*
 * Builds the text of the page's TypeScript module. generate_all first lets commands, events and
 * exported types register their named types in one collection, then maps that collection and turns
 * each signature and payload into text plus, under the bigint policy, a widening shape. From these
 * it decides the imports and joins the sections: declarations, constants, `api`, `live`, events
 * and translations. The imports must agree with what the section writers emit, so a change in one
 * needs a matching change in the other. Any failure returns a message and no text.
 */
#include "tavro/codegen/generate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "tavro/codegen/format.hpp"
#include "tavro/codegen/typescript.hpp"
#include "tavro/text.hpp"

namespace tavro::codegen {

namespace {

// One command as the module writes it: its argument and result texts and its shape.
struct Entry {
  std::string name;
  // Kept apart from `params` because the generated call passes the bare names, without their
  // types.
  std::vector<std::string> arg_names;
  std::string params;  // "a: T, b: U"
  std::string result;
  // The rendered literal, set only when the bigint policy is on and the result holds a wide
  // integer. Its presence selects the widening form of the call.
  std::optional<std::string> shape;
  CommandDoc doc;
};

// One event channel as the module writes it: the payload's TypeScript text, and its shape under
// the same conditions as a command's.
struct Event {
  std::string channel;
  std::string payload;
  std::optional<std::string> shape;
};

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : std::string(sep)) + parts[i];
  return out;
}

// A command `get` with the parameter `id: number` and the result `User` calls invoke("get", id).
// With the shape { "id": 1 } the call is followed by .then(wide<User>({ "id": 1 })). The name is
// written as it is, both as a method name and inside quotes, so it has to be an identifier.
std::string api_entry(const Entry& e) {
  const std::string args = e.arg_names.empty() ? "" : ", " + join(e.arg_names, ", ");
  std::string out = fmt::format("  {}({}): Promise<{}> {{\n", e.name, e.params, e.result);
  if (e.shape) {
    out += fmt::format("    return invoke(\"{}\"{}).then(wide<{}>({}));\n", e.name, args, e.result,
                       *e.shape);
  } else {
    out += fmt::format("    return invoke(\"{}\"{});\n", e.name, args);
  }
  return out + "  },\n";
}

// Writes the same command as a store instead of a promise. A store has no single result to chain
// on, so the widening function is handed to `rawLiveWith` ahead of the name.
std::string live_entry(const Entry& e) {
  std::string args;
  // Each name brings its own leading comma, so a command without arguments adds nothing after its
  // name.
  for (const auto& a : e.arg_names) args += ", " + a;
  std::string out = fmt::format("  {}({}): LiveStore<{}> {{\n", e.name, e.params, e.result);
  if (e.shape) {
    out += fmt::format("    return rawLiveWith<{}>(wide<{}>({}), \"{}\"{});\n", e.result, e.result,
                       *e.shape, e.name, args);
  } else {
    out += fmt::format("    return rawLive<{}>(\"{}\"{});\n", e.result, e.name, args);
  }
  return out + "  },\n";
}

std::string events_section(const std::vector<Event>& events) {
  std::string out = "\n/** Every event channel the back end emits, with its payload. */\n";
  out += "export type TavroEvents = {\n";
  for (const auto& e : events) out += fmt::format("  \"{}\": {};\n", e.channel, e.payload);
  out += "};\n\n";
  out += "/** A channel name known to the back end. */\n";
  out += "export type TavroEventName = keyof TavroEvents;\n\n";
  // Has to give the same answer as `event_wide` in generate_all: the shaped form uses `wide` and
  // `WideShape`, which are imported only under that condition.
  const bool shaped =
      std::ranges::any_of(events, [](const Event& e) { return e.shape.has_value(); });
  if (shaped) {
    out += "const eventShapes: { [channel: string]: WideShape } = {\n";
    for (const auto& e : events) {
      // Channels with nothing to widen are left out of the table; the generated function finds no
      // shape for them and returns the raw channel.
      if (e.shape) out += fmt::format("  \"{}\": {},\n", e.channel, *e.shape);
    }
    out += "};\n\n";
  }
  const std::string pad(21, ' ');
  out += "/**\n";
  out += " * Subscribe to a typed event channel. Unlike the untyped\n";
  out += pad + "* `channel()` from `@tavro/runtime`, both the name and the payload\n";
  out += pad + "* are checked against the back end's definitions.\n";
  out += " */\n";
  out += "export function channel<K extends TavroEventName>(\n";
  out += "  name: K,\n";
  out += "): {\n";
  out += "  subscribe: (handler: (value: TavroEvents[K] | undefined) => void) => () => void;\n";
  out += "} {\n";
  if (shaped) {
    out += "  const raw = rawChannel<TavroEvents[K]>(name);\n";
    out += "  const shape = eventShapes[name];\n";
    out += "  if (!shape) return raw;\n";
    out += "  const widen = wide<TavroEvents[K]>(shape);\n";
    out += "  return {\n";
    // `undefined` is passed on untouched, because the handler's type allows it and there is no
    // payload to widen in it.
    out +=
        "    subscribe: (handler) => raw.subscribe((value) => handler(value === undefined ? "
        "value : widen(value))),\n";
    out += "  };\n";
  } else {
    out += "  return rawChannel<TavroEvents[K]>(name);\n";
  }
  return out + "}\n";
}

// Starts with the brace that closes the `Translations` type opened by translation_types, so it
// makes sense only after that text. TranslationArgs makes the parameters optional when none is
// required: a message whose only placeholder is `count` needs none in `choice`, since Omit leaves
// an empty type.
constexpr std::string_view kTranslationTail = R"(};

/** A translation key that exists in the fallback locale. */
export type TranslationKey = keyof Translations;

type TranslationArgs<P> = {} extends P ? [params?: P] : [params: P];
type ParamsOf<K extends TranslationKey> = Translations[K];
/** `:count` is filled in by `tc` itself. */
type ChoiceParamsOf<K extends TranslationKey> = Omit<Translations[K], "count">;
type RawParams = Record<string, string | number> | undefined;

/** `$t("key", { ..params })`, checked against [`Translations`]. */
export const t = rawT as unknown as {
  subscribe(
    run: (value: <K extends TranslationKey>(key: K, ...params: TranslationArgs<ParamsOf<K>>) => string) => void,
  ): () => void;
};

/** `$tc("key", count, { ..params })`, checked against [`Translations`]. */
export const tc = rawTc as unknown as {
  subscribe(
    run: (
      value: <K extends TranslationKey>(
        key: K,
        count: number,
        ...params: TranslationArgs<ChoiceParamsOf<K>>
      ) => string,
    ) => void,
  ): () => void;
};

/** `translate(key, params)` outside a component, typed. */
export function translate<K extends TranslationKey>(key: K, ...params: TranslationArgs<ParamsOf<K>>): string {
  return rawTranslate(key, params[0] as RawParams);
}

/** `choice(key, count, params)` outside a component, typed. */
export function choice<K extends TranslationKey>(
  key: K,
  count: number,
  ...params: TranslationArgs<ChoiceParamsOf<K>>
): string {
  return rawChoice(key, count, params[0] as RawParams);
}
)";

}  // namespace

// For a command that needs `users.view`, is live and takes arguments, the api section's remark
// names the ability and then `live.<name>(..)`. With neither text nor remarks the result is empty,
// so no bare comment block is written.
std::string doc_comment(std::string_view name, const CommandDoc& doc, bool takes_arguments,
                        Section section) {
  std::vector<std::string> remarks;
  if (doc.ability) remarks.push_back(fmt::format("Needs `{}`.", *doc.ability));
  // Left out of the live section, where the reader is already looking at the live form.
  if (section == Section::api && doc.live) {
    remarks.push_back(fmt::format("Live: `live.{}({})` re-runs it when the data it read changes.",
                                  name, takes_arguments ? ".." : ""));
  }
  const std::string_view text = text::trim_unicode(doc.doc);
  if (text.empty() && remarks.empty()) return {};
  std::string out = "  /**\n";
  if (!text.empty()) {
    for (const std::string& line : comment_lines(text)) {
      out += line.empty() ? "   *\n" : "   * " + line + "\n";
    }
  }
  if (!remarks.empty()) {
    // An empty comment line sets the remarks apart from the text, and is needed only when there is
    // text.
    if (!text.empty()) out += "   *\n";
    out += "   * @remarks " + escape_comment_end(join(remarks, " ")) + "\n";
  }
  return out + "   */\n";
}

std::string translation_types(const std::vector<i18n::CodegenKey>& keys) {
  // generate_all imports the raw translation functions under the same condition, so the tail never
  // refers to names that were not imported.
  if (keys.empty()) return {};
  std::string out = "\n/**\n";
  out += " * Every translation key in the fallback locale, with the `:placeholders`\n";
  out += " * its message uses. `$t` / `$tc` below are checked against it: an unknown\n";
  out += " * key, or a missing parameter, is a compile error.\n";
  out += " */\n";
  out += "export type Translations = {\n";
  for (const auto& k : keys) {
    std::string params = "{}";
    if (!k.placeholders.empty()) {
      std::vector<std::string> each;
      for (const auto& p : k.placeholders) each.push_back(p + ": string | number");
      params = "{ " + join(each, "; ") + " }";
    }
    // A key `cart.items` with the placeholder `count` becomes "cart.items": { count: string |
    // number }; without placeholders it is {}. The key is quoted because it may contain dots,
    // while placeholder names are written bare.
    out += fmt::format("  {}: {};\n", nlohmann::json(k.key).dump(), params);
  }
  return out + std::string(kTranslationTail);
}

std::expected<std::string, std::string> type_ref(const types::Type& type,
                                                 const types::Collection& types) {
  // Only a nullable reference is taken apart here: the reference is written alone and ` | null` is
  // added after it. Other types, including other nullable ones, go to inline_type whole.
  if (const auto* n = std::get_if<types::Nullable>(&type.kind);
      n && std::holds_alternative<types::Reference>(n->inner->kind)) {
    auto inner = inline_type(*n->inner, types);
    if (!inner) return inner;
    return fmt::format("{} | null", *inner);
  }
  return inline_type(type, types);
}

std::expected<std::string, std::string> generate_all(const command::CommandRegistry& registry,
                                                     const std::vector<EventDecl>& events,
                                                     const std::vector<TypeDecl>& exported,
                                                     bool bigint,
                                                     const std::vector<i18n::CodegenKey>& keys) {
  // Every signature, event payload and exported type registers its named types in one
  // collection; the declarations are written in name order whoever registered them.
  types::Collection collected;
  // Calling `sig` also registers the command's named types in `collected`. This, the payloads and
  // the exported types must all be done before map_types runs, or a type registered later would be
  // missing from `mapped`.
  std::vector<command::CommandSig> sigs;
  std::map<std::string, CommandDoc> docs;
  for (const std::string& name : registry.names()) {
    const command::Command* c = registry.find(name);
    sigs.push_back(c->sig(collected));
    const auto ability = c->ability();
    // Ability and doc text are copied into strings of their own. The entry is later looked up by
    // the signature's name, so that name must equal the registry's; otherwise a default entry is
    // used.
    docs[name] = CommandDoc{ability ? std::optional<std::string>(*ability) : std::nullopt,
                            std::string(c->doc()), c->is_live()};
  }
  // Sorting by name keeps the text the same whatever order the commands were registered in.
  std::ranges::sort(sigs, [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<std::pair<std::string, types::Type>> payloads;
  for (const EventDecl& e : events) payloads.emplace_back(e.channel, e.payload(collected));
  // Stable, so declarations that share a channel name keep the order in which they were given.
  std::ranges::stable_sort(payloads,
                           [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<const TypeDecl*, types::Type>> constants;
  for (const TypeDecl& t : exported) {
    types::Type type = t.describe(collected);
    // Types without a constant were described only to get them registered. The pointer stays valid
    // because `exported` outlives this call, and constants keep the order of that list.
    if (!t.constant.empty()) constants.emplace_back(&t, std::move(type));
  }

  const TavroFormat format(bigint);
  auto mapped = format.map_types(collected);
  if (!mapped) return std::unexpected(mapped.error());

  // A type's text and, with the bigint policy, its widening shape.
  auto describe = [&](const types::Type& t, std::string& text,
                      std::optional<std::string>& shape) -> std::expected<void, std::string> {
    // Mapped against `collected`, not `*mapped`: the JSON library's entry is gone from the latter,
    // so a reference to it would no longer be recognised. The writing and the shape then use
    // `*mapped`, whose definitions follow the policy.
    auto m = format.map_type(collected, t);
    if (!m) return std::unexpected(m.error());
    auto written = type_ref(*m, *mapped);
    if (!written) return std::unexpected(written.error());
    text = std::move(*written);
    if (bigint) {
      // `shape` stays unset when nothing in the type is wide, and the section writers then choose
      // the plain form.
      if (auto s = shape_of(*m, *mapped)) shape = render_shape(*s);
    }
    return {};
  };

  std::vector<Entry> entries;
  for (const auto& sig : sigs) {
    Entry e;
    e.name = sig.name;
    e.doc = docs[sig.name];
    std::vector<std::string> params;
    // Parameters get a text but no shape, since only values that arrive from the back end are
    // widened.
    for (const auto& p : sig.params) {
      auto m = format.map_type(collected, p.type);
      if (!m) return std::unexpected(m.error());
      auto written = type_ref(*m, *mapped);
      if (!written) return std::unexpected(written.error());
      params.push_back(p.name + ": " + *written);
      e.arg_names.push_back(p.name);
    }
    e.params = join(params, ", ");
    if (auto done = describe(sig.result, e.result, e.shape); !done) {
      return std::unexpected(done.error());
    }
    entries.push_back(std::move(e));
  }
  std::vector<Event> evs;
  for (const auto& [channel, payload] : payloads) {
    Event ev;
    ev.channel = channel;
    if (auto done = describe(payload, ev.payload, ev.shape); !done) {
      return std::unexpected(done.error());
    }
    evs.push_back(std::move(ev));
  }

  auto rendered = declarations(*mapped);
  if (!rendered) return std::unexpected(rendered.error());

  // Holds pointers into `entries`, which must not grow or be reordered from here on.
  const auto live_entries = [&] {
    std::vector<const Entry*> out;
    for (const auto& e : entries) {
      if (e.doc.live) out.push_back(&e);
    }
    return out;
  }();
  const auto any_shape = [](const auto& list, auto get) {
    return std::ranges::any_of(list, [&](const auto& x) { return get(x).has_value(); });
  };
  // The two live tests are separate because live_entry uses `rawLive` for commands without a shape
  // and `rawLiveWith` for those with one; a module may need either, both or neither.
  const bool live_plain =
      std::ranges::any_of(live_entries, [](const Entry* e) { return !e->shape; });
  const bool live_wide =
      std::ranges::any_of(live_entries, [](const Entry* e) { return e->shape.has_value(); });
  const bool command_wide = any_shape(entries, [](const Entry& e) { return e.shape; });
  const bool event_wide = any_shape(evs, [](const Event& e) { return e.shape; });

  std::vector<std::string> imports{"invoke"};
  if (live_plain) imports.emplace_back("live as rawLive");
  if (!live_entries.empty()) imports.emplace_back("type LiveStore");
  if (!evs.empty()) imports.emplace_back("channel as rawChannel");
  if (bigint) {
    imports.emplace_back("bigintPolicy");
    // Live commands need no test of their own for `wide`: they are also in `entries`, so a wide
    // live command makes `command_wide` true.
    if (command_wide || event_wide) imports.emplace_back("wide");
    if (live_wide) imports.emplace_back("liveWith as rawLiveWith");
    if (event_wide) imports.emplace_back("type WideShape");
  }
  if (!keys.empty()) {
    for (const char* name :
         {"t as rawT", "tc as rawTc", "translate as rawTranslate", "choice as rawChoice"}) {
      imports.emplace_back(name);
    }
  }

  std::string runtime =
      fmt::format("import {{ {} }} from \"@tavro/runtime\";\n\n", join(imports, ", "));
  // A top-level statement, so the policy is set when the page loads the module, before the exports
  // below can be used.
  if (bigint) runtime += "bigintPolicy(true);\n\n";
  // Trimmed so that exactly one empty line follows the declarations, and nothing at all is added
  // when there are none.
  if (const auto trimmed = text::trim_unicode(*rendered); !trimmed.empty()) {
    runtime += std::string(trimmed) + "\n\n";
  }
  for (const auto& [decl, type] : constants) {
    std::string text;
    std::optional<std::string> shape;
    // `shape` is required by `describe` but not used here, because the value is written straight
    // into the module as a literal.
    if (auto done = describe(type, text, shape); !done) return std::unexpected(done.error());
    // A constant list of type `string[]` becomes `readonly string[]`, so the page cannot change it
    // through this name.
    if (text.ends_with("[]")) text = "readonly " + text;
    // ordered_json keeps the fields in the order of the text, where the plain type would sort
    // them. The last argument turns a parse error into a discarded value instead of an exception.
    // `value` must be set for a constant, as calling an empty std::function throws.
    const auto value = nlohmann::ordered_json::parse(decl->value(), nullptr, false);
    if (value.is_discarded()) {
      return std::unexpected(
          fmt::format("the value of the constant {} is no JSON", decl->constant));
    }
    if (!decl->doc.empty()) runtime += fmt::format("/**\n * {}\n */\n", decl->doc);
    runtime += fmt::format("export const {}: {} = {};\n\n", decl->constant, text, value.dump(2));
  }
  // Written even when there are no commands, so that `api` can be imported in either case.
  runtime += "export const api = {\n";
  for (const auto& e : entries) {
    runtime += doc_comment(e.name, e.doc, !e.arg_names.empty(), Section::api) + api_entry(e);
  }
  runtime += "};\n";
  if (!live_entries.empty()) {
    runtime +=
        "\n/** Live queries: a store per `#[command(live)]`, updated whenever the data it "
        "read changes. */\n";
    runtime += "export const live = {\n";
    for (const Entry* e : live_entries) {
      runtime +=
          doc_comment(e->name, e->doc, !e->arg_names.empty(), Section::live) + live_entry(*e);
    }
    runtime += "};\n";
  }
  if (!evs.empty()) runtime += events_section(evs);
  runtime += translation_types(keys);

  // Searched for once all sections are in place, so a use in any of them counts. The test is
  // textual: a mention in a doc comment also adds the declaration.
  if (runtime.find("JsonValue") != std::string::npos) {
    const std::string json_value =
        std::string("/** Any JSON value: the back end's dynamic JSON value. */\n")
        + (bigint
               ? "export type JsonValue = null | boolean | number | bigint | string | JsonValue[] "
                 "| { [key: string]: JsonValue };\n\n"
               : "export type JsonValue = null | boolean | number | string | JsonValue[] | { "
                 "[key: string]: JsonValue };\n\n");
    // The first empty line is the one that ends the import statement, which is always written and
    // has no line break inside. The declaration therefore lands right after the imports and ahead
    // of `bigintPolicy`.
    runtime.insert(runtime.find("\n\n") + 2, json_value);
  }
  // The sections end with a line break already, so the extra one leaves an empty line at the end
  // of the module.
  return std::string(kHeader) + "\n" + "\n" + runtime + "\n";
}

}  // namespace tavro::codegen
