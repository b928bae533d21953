#pragma once

// The secrets the process holds (the user's API keys, the tokens a service granted it), kept so
// that no text leaving the process carries one back out: an outside service's error text that
// is stored, shown or logged goes through `without_secrets`, and so does every log line. An
// outside service that echoes the credential it was sent (in an error's text, a quoted request)
// cannot plant it in a stored row, an event or a log that way.
//
//   tavro::secrets::keep(settings.api_key);           // where the secret is read or granted
//   return fail(tavro::secrets::without_secrets(reply_text));
//
// Secrets are kept for the life of the process; the functions may run on any thread.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tavro::secrets {

// The shortest secret that is kept: a shorter text would blank ordinary words.
inline constexpr std::size_t kShortestSecret = 8;

// What stands for a secret in a text.
inline constexpr std::string_view kSecretMark = "[key]";

// Keeps the secret, without the ASCII white space around it, from now on. Texts shorter than
// `kShortestSecret` are not kept.
void keep(std::string_view secret);

// The text with every kept secret, and each of `also` (the secret a call was made with, kept or
// not, under the same rule of length), replaced by "[key]"; the text itself, not copied, when it
// holds none.
[[nodiscard]] std::string without_secrets(std::string text,
                                          std::initializer_list<std::string_view> also = {});

// Forgets every kept secret (for tests that start from a clean process).
void forget_all();

}  // namespace tavro::secrets
