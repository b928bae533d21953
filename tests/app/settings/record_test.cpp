// The settings record: defaults, the field-name table and model-name normalisation.

#include <gtest/gtest.h>

#include "app/providers.hpp"
#include "app/settings.hpp"
#include "tavro/codec/json.hpp"
#include "visibility/engines.hpp"

namespace tavro_mox::app {
namespace {

// Checks the settings record without a database or a keychain. The tables that describe it (field
// names, secret fields, engine rows) must agree with its members, its defaults and its JSON order.
// They are compared by writing through one route and reading through another, for instance setting
// a member by pointer and looking for its name in the JSON. Model-name normalisation is checked
// from a table of inputs.
TEST(SettingsRecord, Defaults) {
  const Settings d = Settings::defaults();
  EXPECT_EQ(d.ai_provider, "openai");
  EXPECT_EQ(d.ai_model, "gpt-5.1");
  EXPECT_EQ(d.default_recipe, "geo_readiness");
  EXPECT_EQ(d.request_timeout, 20);
  EXPECT_TRUE(d.confirm_writes);
  EXPECT_FALSE(d.pagespeed_enabled);
  EXPECT_FALSE(d.gsc_per_project);
  EXPECT_FALSE(d.background_runner);
  EXPECT_EQ(d.pagespeed_strategy, "mobile");
  EXPECT_EQ(d.probe_openai_model, "gpt-5.5");
  EXPECT_EQ(d.probe_anthropic_model, "claude-opus-5");
  EXPECT_EQ(d.probe_perplexity_model, "sonar");
  EXPECT_EQ(d.probe_gemini_model, "gemini-3.8-flash");
  EXPECT_EQ(d.probe_typesafe_model, "jev-latest");
  // The default in the record and the helper must give the same name, so changing one of them
  // alone fails here.
  EXPECT_EQ(d.probe_typesafe_model, default_typesafe_model());
  EXPECT_EQ(d.probe_typesafe_endpoint, default_typesafe_endpoint());
  EXPECT_TRUE(d.probe_perplexity_endpoint.starts_with("https://"));
  EXPECT_TRUE(d.probe_perplexity_endpoint.ends_with("/chat/completions"));
  EXPECT_TRUE(d.probe_gemini_endpoint.ends_with("/v1beta/interactions"));
  EXPECT_TRUE(d.probe_typesafe_endpoint.ends_with("/v1/systemone"));
  for (auto field : kSecretFields) EXPECT_TRUE((d.*field).empty());
}

TEST(SettingsRecord, FieldIndex) {
  EXPECT_EQ(Settings::field_index("ai_provider"), 0u);
  EXPECT_EQ(Settings::field_index("ai_model"), 2u);
  EXPECT_EQ(Settings::field_index("request_timeout"), 5u);
  EXPECT_EQ(Settings::field_index("background_runner"), 27u);
  // 28 is the number of fields and stands for no match, one past the last valid index 27.
  EXPECT_EQ(Settings::field_index("AI_MODEL"), 28u);
  EXPECT_EQ(Settings::field_index("ai_model "), 28u);
  EXPECT_EQ(Settings::field_index(""), 28u);
  // The secret table names the same fields as the record, in field order.
  for (std::size_t i = 0; i < kSecretNames.size(); ++i) {
    // A fresh record on each pass leaves a single secret set to "x". If the two tables disagreed
    // at index i, the "x" would appear under another name.
    Settings s;
    s.*kSecretFields[i] = "x";
    const std::string json = tavro::codec::json::to_string(s);
    EXPECT_NE(json.find("\"" + std::string(kSecretNames[i]) + "\":\"x\""), std::string::npos);
  }
}

TEST(SettingsRecord, TextFieldsAreFoundByTheirKey) {
  Settings s;
  s.agency_name = "Acme";
  ASSERT_NE(text_field(s, "agency_name"), nullptr);
  // Comparing addresses shows that the result points into the record itself, so writing through it
  // changes the field, as the engine test does.
  EXPECT_EQ(text_field(s, "agency_name"), &s.agency_name);
  for (const char* none :
       {"confirm_writes", "request_timeout", "Agency_name", "agency_name ", ""}) {
    EXPECT_EQ(text_field(s, none), nullptr) << none;  // no field, or not text
  }
}

// Every answer engine's row names text fields of the record, which start at the row's defaults,
// and the probe settings get each engine's key, model and endpoint from those fields.
TEST(SettingsRecord, EngineRowsNameTheRecordsFields) {
  const Settings d = Settings::defaults();
  Settings s;
  for (const visibility::EngineRow& row : visibility::kEngineRows) {
    SCOPED_TRACE(row.id);
    // These must be fatal checks because the pointers are dereferenced right after.
    ASSERT_NE(text_field(d, row.key_field), nullptr);
    ASSERT_NE(text_field(d, row.model_field), nullptr);
    EXPECT_EQ(*text_field(d, row.key_field), "");
    EXPECT_EQ(*text_field(d, row.model_field), row.default_model);
    // If one field served as both key and model, the later write of the model would overwrite the
    // key.
    EXPECT_NE(row.key_field, row.model_field);
    // An engine row may name no endpoint field; its endpoint is then neither compared nor set.
    if (!row.endpoint_field.empty()) {
      ASSERT_NE(text_field(d, row.endpoint_field), nullptr);
      EXPECT_EQ(*text_field(d, row.endpoint_field), row.default_endpoint);
      *text_field(s, row.endpoint_field) = std::string(row.id) + "-url";
    }
    *text_field(s, row.key_field) = std::string(row.id) + "-key";
    *text_field(s, row.model_field) = std::string(row.id) + "-model";
  }
  // Each value carries the row's id, so a field shared by two engines or copied to the wrong
  // member shows up as a mismatch: for an id "x" the key must read "x-key".
  const visibility::ProbeSettings probe = probe_settings(s);
  for (const visibility::EngineRow& row : visibility::kEngineRows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(probe.*row.key, std::string(row.id) + "-key");
    EXPECT_EQ(probe.*row.model, std::string(row.id) + "-model");
    if (row.endpoint != nullptr) EXPECT_EQ(probe.*row.endpoint, std::string(row.id) + "-url");
  }
}

TEST(SettingsRecord, JsonHasAllFieldsInOrder) {
  const std::string json = tavro::codec::json::to_string(Settings::defaults());
  // The text is compact, without spaces, and has the fields in record order; the start, the end
  // and one number in between pin that down.
  EXPECT_TRUE(json.starts_with(R"({"ai_provider":"openai","ai_api_key":"","ai_model":"gpt-5.1",)"));
  EXPECT_TRUE(json.ends_with(R"("background_runner":false})"));
  EXPECT_NE(json.find(R"("request_timeout":20,)"), std::string::npos);
}

TEST(SettingsRecord, NormalizeModel) {
  struct Case {
    const char* provider;
    const char* model;
    const char* expected;
  };
  // Blanks at both ends are trimmed for any provider, including U+3000 and U+00A0. Only the exact
  // provider "anthropic" then has old names replaced: " claude-3.7-sonnet-latest " is trimmed
  // first and becomes "claude-sonnet-5". Names are matched with their case, and one without a
  // replacement, such as "claude-3-opus", stays as it is.
  const Case cases[] = {
      {"anthropic", " claude-3.7-sonnet-latest ", "claude-sonnet-5"},
      {"anthropic", "claude-opus-4.1", "claude-opus-4-1"},
      {"anthropic", "claude-sonnet-4", "claude-sonnet-4-0"},
      {"anthropic", "claude-sonnet-4-0", "claude-sonnet-4-0"},
      {"anthropic", "claude-opus-4", "claude-opus-4-0"},
      {"anthropic", "claude-3-haiku", "claude-haiku-4-5"},
      {"anthropic", "claude-3.5-haiku-latest", "claude-haiku-4-5"},
      {"anthropic", "claude-3.5-sonnet", "claude-sonnet-5"},
      {"anthropic", "claude-3-opus", "claude-3-opus"},
      {"anthropic", "Claude-3.5-sonnet", "Claude-3.5-sonnet"},
      {"anthropic", "claude", "claude"},
      {"anthropic", "\t\n ", ""},
      {"anthropic", "\u3000claude-3.5-sonnet\u00a0", "claude-sonnet-5"},
      {"openai", "  gpt-5.1  ", "gpt-5.1"},
      {"Anthropic", "claude-3.5-sonnet", "claude-3.5-sonnet"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_model(c.provider, c.model), c.expected) << c.provider << " / " << c.model;
  }
}

}  // namespace
}  // namespace tavro_mox::app
