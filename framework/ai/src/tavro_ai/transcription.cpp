#include "tavro_ai/transcription.hpp"

#include <fmt/format.h>

#include <atomic>
#include <utility>

#include "tavro_ai/exchange.hpp"
#include "tavro_ai/json.hpp"

namespace tavro_ai {

namespace {

// A boundary that occurs nowhere in the parts it separates.
std::string boundary_for(const TranscriptionRequest& request) {
  static std::atomic<std::uint64_t> counter{0};
  while (true) {
    std::string b = fmt::format("tavro-form-{:016x}", counter.fetch_add(0x9e3779b97f4a7c15u));
    if (request.audio.find(b) == std::string::npos && request.file_name.find(b) == std::string::npos
        && (!request.language || request.language->find(b) == std::string::npos)) {
      return b;
    }
  }
}

// A form field's name or file name as a quoted header parameter: quotes, backslashes and line
// breaks cannot end the header early.
std::string header_parameter(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\r' || c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

namespace transcription {

std::string form(const TranscriptionRequest& request, const std::string& model,
                 const std::string& boundary) {
  std::string out;
  const auto text_part = [&](std::string_view name, std::string_view value) {
    out +=
        fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n", boundary, name);
    out += value;
    out += "\r\n";
  };
  text_part("model", model);
  out += fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{}\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n",
      boundary, header_parameter(request.file_name));
  out += request.audio;
  out += "\r\n";
  if (request.language && !request.language->empty()) text_part("language", *request.language);
  out += fmt::format("--{}--\r\n", boundary);
  return out;
}

}  // namespace transcription

rt::Task<Result<std::string>> transcribe(Ai ai, TranscriptionRequest request) {
  const std::string model = request.model.value_or(ai.transcription_model());
  if (request.language && request.language->empty()) request.language.reset();
  if (const auto& fake = ai.fake()) {
    co_return fake->transcribe(
        FakeTranscription{std::move(request.audio), model, std::move(request.language)});
  }
  exchange::Secrets secrets;
  auto auth = secrets.auth(ai, Provider::OpenAi);
  if (!auth) co_return std::unexpected(std::move(auth.error()));
  std::string_view base = ai.base_url(Provider::OpenAi);
  while (base.ends_with('/')) base.remove_suffix(1);
  const std::string boundary = boundary_for(request);
  transport::Request http;
  http.method = transport::Method::Post;
  http.url = fmt::format("{}/v1/audio/transcriptions", base);
  http.timeout = ai.timeout();
  http.header("content-type", fmt::format("multipart/form-data; boundary={}", boundary));
  http.body = transcription::form(request, model, boundary);
  http = std::move(*auth).apply(std::move(http));
  auto response = co_await client::send_with_retry(ai, std::move(http));
  if (!response) co_return std::unexpected(secrets.hide(std::move(response.error())));
  const std::uint16_t status = response->status;
  auto body = co_await exchange::read_body(std::move(*response));
  if (!body) co_return std::unexpected(secrets.hide(std::move(body.error())));
  auto parsed = parse_json(*body);
  if (!parsed) co_return std::unexpected(secrets.hide(Error::decode(std::move(parsed.error()))));
  if (exchange::success(status)) {
    if (auto text = json::string_at(*parsed, "text")) co_return std::string(*text);
    co_return std::unexpected(Error::empty_response());
  }
  const auto message = json::string_at(json::member(*parsed, "error"), "message");
  co_return std::unexpected(
      secrets.hide(Error::api(status, std::string(message.value_or("unknown error")))));
}

rt::Task<std::expected<std::string, std::string>> AiTranscriber::transcribe(
    std::string audio, std::string name, std::optional<std::string> language) {
  TranscriptionRequest request{std::move(audio), std::move(name), std::nullopt,
                               std::move(language)};
  auto text = co_await tavro_ai::transcribe(ai_, std::move(request));
  if (!text) co_return std::unexpected(text.error().display());
  co_return std::move(*text);
}

}  // namespace tavro_ai
