#pragma once

// One question to one answer engine with the engine's own web search on, through the
// application's guarded HTTP client: the vendor's request (address, headers, body, 90 seconds
// for the whole exchange), its reply read to at most `reply_limit` bytes and parsed by the
// vendor's parser. Every failure is one sentence that starts with the engine's name; the key
// never appears in it (a vendor that echoes the key back has it blanked out).

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "tavro/rt/executor.hpp"
#include "visibility/engines.hpp"
#include "visibility/parsers.hpp"
#include "web/http/client.hpp"

namespace tavro_mox::visibility {

inline constexpr std::string_view kInstruction =
    "You are answering a member of the public who typed this question into an AI assistant. "
    "Search the web first, answer in the language of the question, and cite the web sources you "
    "rely on.";
inline constexpr int kEngineTimeoutSeconds = 90;
inline constexpr std::size_t kBodyPreviewChars = 160;

// The request for one engine, not yet sent.
[[nodiscard]] web::http::Request engine_request(const EngineCredentials& engine,
                                                std::string_view question,
                                                const EngineBases& bases);

// The most text a reply read to its limit can be once every byte that is not UTF-8 has become
// U+FFFD (three bytes): the size bound of reading it as JSON.
[[nodiscard]] constexpr std::size_t reply_text_limit(std::size_t reply_limit) {
  return 3 * reply_limit;
}

// The engine's reply of `status` with body `text` read into its answer, or the failure sentence.
// The JSON is read within the bounds of outside JSON (tavro/codec/outside_json.hpp): the text at
// most `reply_text_limit(reply_limit)` bytes, nested at most 128 levels, no string over 1 MiB;
// reading stops when `stop` asks it to.
[[nodiscard]] Parsed read_engine_reply(AnswerEngine engine, std::uint16_t status,
                                       std::string_view text, std::size_t reply_limit,
                                       std::stop_token stop = {});

// Asks the engine; the answer (its model filled in from the settings when the reply names none)
// or the failure sentence.
tavro::rt::Task<Parsed> ask_engine(EngineCredentials engine, std::string question,
                                   EngineBases bases, std::size_t reply_limit);

}  // namespace tavro_mox::visibility
