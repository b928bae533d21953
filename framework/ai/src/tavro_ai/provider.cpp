/*
 * Answers questions about a provider from one constant table, indexed by the enumeration value,
 * and puts the credential header on a request. The lookups share that table and hold no other
 * state, so a new provider needs its enumerator, its entry in kProviders and its row at the same
 * position.
 */
#include "tavro_ai/provider.hpp"

namespace tavro_ai {
namespace {

// The defaults describe a plain chat-completions server, so most rows stop after the base URL. An
// empty key_variable means no key is needed, and an empty default_model means there is none.
struct Row {
  std::string_view name;
  std::string_view key_variable;
  std::string_view base_url_variable;
  std::string_view base_url;
  KeyHeader key_header = KeyHeader::bearer;
  // Appended to the base URL, so the two must agree on the version segment: the openai base stops
  // at the host and its path starts with "/v1", while the groq base already ends in "/v1" and
  // keeps this default.
  std::string_view chat_path = "/chat/completions";
  std::string_view default_model;
  Wire wire = Wire::completions;
};

// In the order of the enumeration.
constexpr std::array<Row, kProviders.size()> kRows = {{
    {"anthropic", "ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL", "https://api.anthropic.com",
     KeyHeader::x_api_key, "/v1/messages", "claude-sonnet-5-5", Wire::messages},
    {"openai", "OPENAI_API_KEY", "OPENAI_BASE_URL", "https://api.openai.com", KeyHeader::bearer,
     "/v1/chat/completions", "gpt-4o", Wire::responses},
    {"gemini", "GEMINI_API_KEY", "GEMINI_BASE_URL",
     "https://generativelanguage.googleapis.com/v1beta/openai"},
    {"groq", "GROQ_API_KEY", "GROQ_BASE_URL", "https://api.groq.com/openai/v1"},
    {"mistral", "MISTRAL_API_KEY", "MISTRAL_BASE_URL", "https://api.mistral.ai/v1"},
    {"deepseek", "DEEPSEEK_API_KEY", "DEEPSEEK_BASE_URL", "https://api.deepseek.com/v1"},
    {"xai", "XAI_API_KEY", "XAI_BASE_URL", "https://api.x.ai/v1"},
    {"openrouter", "OPENROUTER_API_KEY", "OPENROUTER_BASE_URL", "https://openrouter.ai/api/v1"},
    {"ollama", "", "OLLAMA_BASE_URL", "http://localhost:11434/v1"},
    {"compatible", "", "TAVRO_AI_COMPATIBLE_BASE_URL", ""},
}};

// Provider::Groq has the value 3 and so reads the fourth row; the argument must be one of the
// enumerators.
const Row& row(Provider provider) {
  return kRows[static_cast<std::size_t>(provider)];
}

}  // namespace

std::string_view name(Provider provider) {
  return row(provider).name;
}

std::string_view key_variable(Provider provider) {
  return row(provider).key_variable;
}

std::string_view base_url_variable(Provider provider) {
  return row(provider).base_url_variable;
}

std::string_view default_base_url(Provider provider) {
  return row(provider).base_url;
}

std::optional<Provider> provider_named(std::string_view name) {
  for (const Provider provider : kProviders) {
    if (row(provider).name == name) return provider;
  }
  return std::nullopt;
}

bool needs_credential(Provider provider) {
  return !row(provider).key_variable.empty();
}

KeyHeader key_header(Provider provider) {
  return row(provider).key_header;
}

std::string_view chat_path(Provider provider) {
  return row(provider).chat_path;
}

std::string_view default_model(Provider provider) {
  return row(provider).default_model;
}

Wire wire(Provider provider) {
  return row(provider).wire;
}

// Callable only on an expiring Auth, because the header's value is moved into the request.
transport::Request Auth::apply(transport::Request request) && {
  if (header_) request.credential(header_->name, std::move(header_->value));
  return request;
}

}  // namespace tavro_ai
