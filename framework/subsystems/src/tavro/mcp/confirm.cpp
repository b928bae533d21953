/*
 * Words the question put to the user and ties the answer to one exact tool call. issue() packs the
 * tool, client, argument digest, expiry and a nonce into a signed token, and answer() takes it
 * back with the user's response, recomputes the digest and compares every binding before it reads
 * the action. The calls waiting for an answer are not stored: the token carries them, and only
 * nonces of accepted tokens are kept in memory, under a mutex.
 */
#include "tavro/mcp/confirm.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tavro/proof.hpp"
#include "tavro/security.hpp"

namespace tavro::mcp {

namespace {

// Domain separation of the token code: 20 bytes naming its purpose and format.
constexpr std::string_view kTokenPrefix = "tavro-mcp-confirm/v1";
static_assert(kTokenPrefix.size() == 20);
constexpr std::uint64_t kTokenLifeMs = 300'000;

std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 counts as 0, since a negative count would wrap to a huge unsigned
  // time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string token_code(std::string_view key, std::string_view payload_hex) {
  const std::string message = std::string(kTokenPrefix) + std::string(payload_hex);
  return proof::sign(key, {message});
}

}  // namespace

std::string confirmation_message(std::string_view client, std::string_view tool,
                                 std::string_view description, const Json& arguments) {
  std::string out = fmt::format("{} wants to run `{}`.", client, tool);
  // Without a line feed, find() gives npos and the whole description is kept; "Save.\r\nMore"
  // yields "Save.".
  std::string_view first = description.substr(0, description.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  if (!first.empty()) out += fmt::format("\n\n{}", first);
  if (arguments.is_object() && !arguments.empty()) out += "\n\n" + arguments.dump(2);
  return out;
}

Json elicitation(std::string message, bool form) {
  Json out{{"message", std::move(message)},
           {"requestedSchema", {{"type", "object"}, {"properties", Json::object()}}}};
  if (form) out["mode"] = "form";
  return out;
}

bool can_elicit(const Json* capabilities) {
  if (capabilities == nullptr || !capabilities->is_object()) return false;
  const auto e = capabilities->find("elicitation");
  // An empty elicitation object counts as form support; one that names only other modes does not.
  return e != capabilities->end() && e->is_object() && (e->empty() || e->contains("form"));
}

// Member order doesn't matter, but array order and number type do: 1 and 1.0 dump differently and
// so give different digests.
std::string argument_digest(const Json& arguments) {
  // nlohmann's objects keep their members in byte order at every depth: the dump is canonical.
  const std::string text = arguments.dump();
  std::vector<unsigned char> digest(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size());
  return proof::to_hex(digest);
}

Confirmations::Confirmations(std::string key, std::uint64_t (*now_ms)())
    : key_(std::move(key)), now_ms_(now_ms ? now_ms : &wall_clock_ms) {}

std::uint64_t Confirmations::now() const {
  return now_ms_();
}

std::string Confirmations::issue(std::string_view tool, const Json& arguments,
                                 std::string_view client) const {
  const Json payload{{"a", argument_digest(arguments)},
                     {"c", client},
                     {"e", now() + kTokenLifeMs},
                     {"n", security::random_token()},
                     {"t", tool}};
  const std::string text = payload.dump();
  // Hex contains no dot, so answer() can split the token at the first one.
  const std::string hex =
      proof::to_hex({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  return hex + "." + token_code(key_, hex);
}

Confirmations::Answer Confirmations::answer(const Json* request_state, const Json* input_responses,
                                            std::string_view tool, const Json& arguments,
                                            std::string_view client) {
  if (request_state == nullptr || !request_state->is_string()) return Answer::no_answer;
  const std::string& state = request_state->get_ref<const std::string&>();
  const auto dot = state.find('.');
  if (dot == std::string::npos) return Answer::no_answer;
  const std::string_view hex = std::string_view(state).substr(0, dot);
  const std::string_view code = std::string_view(state).substr(dot + 1);
  if (code.size() != 64) return Answer::no_answer;
  // Must be the same bytes token_code() signs, or no issued token verifies. The code covers the
  // hex text, so it is checked before anything is decoded or parsed.
  const std::string message = std::string(kTokenPrefix) + std::string(hex);
  if (!proof::verify(key_, {message}, code)) return Answer::no_answer;

  const auto bytes = proof::from_hex(hex);
  if (!bytes) return Answer::no_answer;
  const Json payload = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (!payload.is_object()) return Answer::no_answer;
  const auto field = [&](const char* name) -> const Json* {
    const auto it = payload.find(name);
    return it == payload.end() ? nullptr : &*it;
  };
  const Json* e = field("e");
  const Json* t = field("t");
  const Json* a = field("a");
  const Json* c = field("c");
  // The digest is taken from the arguments of the repeated call, so changing them after the
  // question voids the token.
  if (!e || !e->is_number_unsigned() || !t || *t != tool || !a || *a != argument_digest(arguments)
      || !c || *c != client) {
    return Answer::no_answer;
  }
  const auto expiry = e->get<std::uint64_t>();
  // The expiry itself is already too late: issued at 1,000,000 ms, a token holds through 1,299,999
  // and is refused at 1,300,000.
  if (now() >= expiry) return Answer::no_answer;
  const Json* n = field("n");
  const std::string nonce = n && n->is_string() ? n->get<std::string>() : std::string();

  if (input_responses == nullptr || !input_responses->is_object()) return Answer::no_answer;
  const auto confirm = input_responses->find("confirm");
  if (confirm == input_responses->end() || !confirm->is_object()) return Answer::no_answer;
  const auto action = confirm->find("action");
  if (action == confirm->end() || !action->is_string()) return Answer::no_answer;
  // Declining returns before consume(), so only an accept records the nonce.
  if (*action == "decline" || *action == "cancel") return Answer::declined;
  if (*action != "accept") return Answer::no_answer;
  return consume(nonce, expiry) ? Answer::confirmed : Answer::no_answer;
}

bool Confirmations::consume(const std::string& nonce, std::uint64_t expiry) {
  const std::uint64_t t = now();
  // Lookup and insertion share one lock, so of two simultaneous accepts of a token only one
  // inserts.
  std::lock_guard lock(mutex_);
  // Entries go at the same bound where answer() refuses the token, which keeps the map from
  // growing forever.
  std::erase_if(used_, [t](const auto& entry) { return entry.second <= t; });
  return used_.emplace(nonce, expiry).second;
}

}  // namespace tavro::mcp
