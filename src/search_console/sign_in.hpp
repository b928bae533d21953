#pragma once

// Google sign-in for an installed application: the consent screen opens in the user's browser,
// whose redirect comes back to an HTTP listener on 127.0.0.1 at a port the system picks. Any
// local program can reach that port, so the listener serves its connections side by side (idle
// ones give way to new ones), reads each request's head whole, and answers 404 to every request
// that does not carry this sign-in's random state; the first one that does is the callback, and
// the listener keeps serving until it comes, then closes (or at the sign-in's time-out). Its code
// is exchanged at the token endpoint with the PKCE verifier (S256). The refresh token goes into the
// keychain and nowhere else.

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "search_console/connection.hpp"
#include "search_console/services.hpp"
#include "tavro/rt/executor.hpp"

namespace tavro_mox::search_console {

// Base64 with the URL-safe alphabet (RFC 4648, section 5) and no padding.
[[nodiscard]] std::string base64url(std::span<const unsigned char> bytes);

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%" and two upper-case hex
// digits.
[[nodiscard]] std::string percent_encode(std::string_view text);

// One query name or value: "+" as a space, then "%" and two hex digits as that byte (a "%"
// without them stays), then the bytes as UTF-8 with invalid sequences replaced by U+FFFD.
[[nodiscard]] std::string decode_component(std::string_view raw);

// The PKCE pair of one sign-in: a verifier of 32 random bytes and its S256 challenge, both
// base64url (43 characters).
struct Pkce {
  std::string verifier;
  std::string challenge;
};
[[nodiscard]] Pkce make_pkce();
// The S256 challenge of a verifier: base64url of the SHA-256 of its characters.
[[nodiscard]] std::string pkce_challenge(std::string_view verifier);
// 16 random bytes, base64url (22 characters).
[[nodiscard]] std::string make_state();

// The address of the consent screen. `client_id` is the trimmed client id; the inserted values
// are percent-encoded.
[[nodiscard]] std::string consent_url(const GoogleEndpoints& google, std::string_view client_id,
                                      std::string_view redirect_uri, std::string_view challenge,
                                      std::string_view state);

// The query of a request target (after its first "?", up to the next "?"), split into names and
// decoded values; a later duplicate name wins.
[[nodiscard]] std::map<std::string, std::string> query_pairs(std::string_view target);

// What a request for `target` says: none when it is not this sign-in's callback (its query lacks
// `state`, or carries another one; compared in constant time), else the authorization code or
// the sentence of why not ("Google denied the request: {}", "Callback carried no authorization
// code.").
[[nodiscard]] std::optional<std::expected<std::string, std::string>> callback_outcome(
    std::string_view target, std::string_view state);

// Whether the bytes received so far hold a whole request head: the empty line that ends it.
[[nodiscard]] bool head_complete(std::string_view received);

// The request target: the second word of the first line, once that line has ended ("" when it
// has a single word); none before.
[[nodiscard]] std::optional<std::string_view> request_target(std::string_view received);

// The listener's whole answer: status line, three headers, the body.
[[nodiscard]] std::string listener_reply(std::string_view status, std::string_view body);

// Signs the connection in; returns once the flow has ended. Fails with the sentence for the
// user; nothing is stored on any failure.
tavro::rt::Task<std::expected<void, std::string>> sign_in(Services services,
                                                          GscConnection connection);

}  // namespace tavro_mox::search_console
