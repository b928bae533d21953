// Fuzzes the URL parser: arbitrary input parsed alone and against a base, where every URL that
// parses must parse again from its own serialization to the same serialization. The input's
// first NUL byte, when there is one, separates a base text from the input. Setters and the form
// encoding run on the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/url/url.hpp"

namespace {

using tavro_mox::web::url::Url;

void check_idempotent(const Url& url) {
  const auto again = Url::parse(url.href());
  if (!again || again->href() != url.href()) std::abort();
}

void parse_and_check(std::string_view input, const Url* base) {
  const auto url = Url::parse(input, base);
  if (url) check_idempotent(*url);
}

void exercise_setters(const Url& start, std::string_view value) {
  bool (Url::*const setters[])(std::string_view) = {
      &Url::set_protocol, &Url::set_username, &Url::set_password, &Url::set_host,
      &Url::set_hostname, &Url::set_port,     &Url::set_pathname, &Url::set_search,
      &Url::set_hash,     &Url::set_href};
  for (const auto setter : setters) {
    Url url = start;
    (url.*setter)(value);
    // Whatever a setter did, the result is still a URL.
    if (!Url::parse(url.href())) std::abort();
    (void)url.origin();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  parse_and_check(bytes, nullptr);

  static const auto http_base = Url::parse("https://user:pw@example.com:8080/a/b/c?q=1#f");
  static const auto file_base = Url::parse("file:///C:/dir/file.txt");
  static const auto opaque_base = Url::parse("sc:opaque?x#y");
  static const auto non_special_base = Url::parse("sc://host/p/q");
  for (const auto* base : {&http_base, &file_base, &opaque_base, &non_special_base}) {
    parse_and_check(bytes, &**base);
  }

  const std::size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) {
    const auto base = Url::parse(bytes.substr(0, nul));
    const std::string_view rest = bytes.substr(nul + 1);
    if (base) {
      parse_and_check(rest, &*base);
      exercise_setters(*base, rest);
    }
  } else {
    exercise_setters(*http_base, bytes);
  }

  const auto pairs = tavro_mox::web::url::parse_form(bytes);
  if (tavro_mox::web::url::parse_form(tavro_mox::web::url::serialize_form(pairs)) != pairs)
    std::abort();
  return 0;
}
