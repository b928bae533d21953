// The outputs that describe an App without running it: the bundle description, the
// configuration report, the generated bindings and the tool lists. JSON objects here keep their
// keys in ascending byte order at every level (nlohmann::json's own order).

#include <fmt/format.h>

#include <algorithm>

#include "tavro/app.hpp"
#include "tavro/policy.hpp"

namespace tavro {

namespace {

using nlohmann::json;

// An empty pattern list matches nothing, so a command that names an ability is closed until some
// pattern covers it.
bool any_pattern_matches(const std::vector<std::string>& patterns, std::string_view ability) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return security::pattern_matches(p, ability); });
}

// A compact JSON text, or the writer's failure (a text that is not UTF-8) as an I/O error.
std::expected<std::string, Error> compact(const json& value) {
  // dump() throws on a string that is not valid UTF-8. Catching it here lets the callers pass the
  // failure on as a value.
  try {
    return value.dump();
  } catch (const json::exception& e) {
    return std::unexpected(Error::io(e.what()));
  }
}

}  // namespace

// The four keys are present whatever the configuration: an app without a microphone reason gets
// "microphone": null, and one that opens no documents gets an empty list.
std::expected<std::string, Error> App::bundle_description() const {
  json out = json::object();
  out["app_id"] = app_id();
  out["microphone"] = microphone_ ? json(*microphone_) : json(nullptr);
  out["opens"] = opens_;
  out["stay_in_tray"] = stay_in_tray_;
  return compact(out);
}

// Runs the providers' registration against a throwaway container, so services_ stays as it was and
// nothing is booted. The result is null when no provider has bound a ready translator; otherwise
// the shared pointer keeps it alive after scratch is gone. Registration must therefore bear being
// run without a boot after it.
std::shared_ptr<i18n::Translator> App::translator_from_bindings() const {
  Container scratch;
  for (const auto& provider : providers_) provider->register_services(scratch);
  // Only what is there already: a lazy translator's provider would start its service here.
  return scratch.peek<i18n::Translator>();
}

// A null translator is allowed and gives bindings without translation keys. The code generation
// mode of run and the configuration report both take their text from here, so the two agree for
// the same App.
std::expected<std::string, Error> App::write_bindings(const i18n::Translator* translator) const {
  if (!bindings_generator_)
    return std::unexpected(Error::codegen(std::string(codegen::kNoGenerator)));
  const auto keys = translator ? translator->codegen_keys() : std::vector<i18n::CodegenKey>{};
  auto text =
      bindings_generator_->generate_all(*registry_, events_, exported_types_, bigint_, keys);
  if (!text) return std::unexpected(Error::codegen(std::move(text.error())));
  return std::move(*text);
}

// Collects its findings in the report instead of stopping at one: a failed generator or a list of
// problems becomes a value in it. It returns the JSON object, not text, so the caller has to
// handle the exception dump() may throw.
json App::check_shape() const {
  json out = json::object();
  out["app"] = name_;
  out["tavro"] = kFrameworkVersion;
  out["assistant"] = assistant_.has_value();
  out["mcp"] = mcp_.has_value();
  out["opens"] = opens_;

  // Null stands for "not configured" in both pointers. They point into this App's own members and
  // are used only during this call.
  const mcp::Mcp* assistant_exposure = assistant_ ? &assistant_->exposure() : nullptr;
  const mcp::Mcp* mcp_exposure = mcp_ ? &*mcp_ : nullptr;
  json commands = json::array();
  for (const auto& name : registry_->names()) {
    const command::Command* c = registry_->find(name);
    const auto ability = c->ability();
    json entry = json::object();
    entry["name"] = name;
    entry["ability"] = ability ? json(std::string(*ability)) : json(nullptr);
    entry["live"] = c->is_live();
    // A command without an ability is open to the page. One with an ability needs a match among
    // the frontend patterns.
    entry["frontend"] = !ability || any_pattern_matches(frontend_abilities_, *ability);
    entry["assistant"] = mcp::Mcp::describe_ability(assistant_exposure, ability);
    entry["mcp"] = mcp::Mcp::describe_ability(mcp_exposure, ability);
    commands.push_back(std::move(entry));
  }
  out["commands"] = std::move(commands);

  json grants = json::array();
  const auto names = registry_->names();
  for (const auto& pattern : frontend_abilities_) {
    // A grant counts as used when at least one registered command has an ability it matches;
    // commands without an ability do not count.
    const bool used = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      const auto ability = registry_->find(n)->ability();
      return ability && security::pattern_matches(pattern, *ability);
    });
    // Only the last character decides "wildcard": "notes*" gives true, "no*tes" gives false.
    grants.push_back({{"pattern", pattern}, {"used", used}, {"wildcard", pattern.ends_with('*')}});
  }
  out["grants"] = std::move(grants);

  // Held in a local because write_bindings takes a raw pointer, and the locales below are read
  // from the same translator.
  const auto translator = translator_from_bindings();
  if (auto ts = write_bindings(translator.get())) {
    out["bindings"] = {{"ts", std::move(*ts)}};
  } else {
    out["bindings"] = {{"error", ts.error().display()}};
  }

  // Lists just the locales that lack something, so an empty object means that nothing is missing
  // or that there is no translator.
  json untranslated = json::object();
  if (translator) {
    for (const auto& locale : translator->available()) {
      auto missing = translator->untranslated_framework_words(locale);
      if (!missing.empty()) untranslated[locale] = std::move(missing);
    }
  }
  out["untranslated"] = std::move(untranslated);

  json types = json::object();
  // Without a catalog, or when the signatures can't be made, "types" stays an empty object and the
  // report goes on.
  if (catalog_) {
    if (auto described = catalog_->signatures(*registry_)) types = std::move(*described);
  }
  out["types"] = std::move(types);
  out["problems"] = problems().items;
  return out;
}

// An App without MCP settings is listed with a default Mcp, so this does not fail for want of
// settings; it does need a catalog.
std::expected<std::string, Error> App::mcp_tool_list() const {
  if (!catalog_) return std::unexpected(Error::codegen(std::string(agent::kNoCatalog)));
  const mcp::Mcp settings = mcp_.value_or(mcp::Mcp{});
  auto tools = catalog_->tools(*registry_, settings);
  if (!tools) return std::unexpected(Error::codegen(std::move(tools.error())));
  return compact(catalog_->inspect(*tools));
}

std::expected<std::string, Error> App::assistant_tool_list() const {
  // The JSON text null says that no assistant is configured. It is tested before the catalog, so
  // an app without an assistant needs none.
  if (!assistant_) return std::string("null");
  if (!catalog_) return std::unexpected(Error::codegen(std::string(agent::kNoCatalog)));
  auto tools = catalog_->tools(*registry_, assistant_->exposure());
  if (!tools) return std::unexpected(Error::codegen(std::move(tools.error())));
  return compact(catalog_->inspect(*tools));
}

}  // namespace tavro
