// The URL API beyond the shared web test data: host kinds, ports, text bases, what setters report,
// and the application/x-www-form-urlencoded format.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "web/url/url.hpp"

namespace {

using tavro_mox::web::url::HostKind;
using tavro_mox::web::url::Url;

// Parses literal URL strings into Url values and compares what the getters, setters and form
// helpers give with fixed expected results. Most tests walk a table of cases in one loop.
// Url::parse returns an optional, so success is asserted before the value is read. Setters change
// the Url in place, so href() is read back after each one to show that a refused value left the
// URL as it was. The form and percent-decoding tests call free functions and need no Url.
TEST(UrlApi, ReportsHostKindsAndPorts) {
  struct Case {
    const char* input;
    HostKind kind;
    std::optional<std::uint16_t> port;
    std::uint16_t port_or_default;
    bool special;
  };
  const Case cases[] = {
      {"https://Example.COM/", HostKind::domain, std::nullopt, 443, true},
      {"http://example.com:8080/", HostKind::domain, 8080, 8080, true},
      {"http://example.com:80/", HostKind::domain, std::nullopt, 80, true},
      {"ws://h/", HostKind::domain, std::nullopt, 80, true},
      {"ftp://h/", HostKind::domain, std::nullopt, 21, true},
      {"http://0x7f.1/", HostKind::ipv4, std::nullopt, 80, true},
      {"http://[::1]:9/", HostKind::ipv6, 9, 9, true},
      {"file:///etc/hosts", HostKind::empty, std::nullopt, 0, true},
      {"foo://Host:5/", HostKind::opaque, 5, 5, false},
      {"foo:///x", HostKind::empty, std::nullopt, 0, false},
      {"mailto:a@b.c", HostKind::none, std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto u = Url::parse(c.input);
    // A failed assertion leaves the whole test, so the rows after it go unchecked; without it the
    // lines below would dereference an empty optional.
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->host_kind(), c.kind);
    EXPECT_EQ(u->port_number(), c.port);
    EXPECT_EQ(u->port_or_default(), c.port_or_default);
    EXPECT_EQ(u->is_special(), c.special);
  }
}

TEST(UrlApi, ParsesAgainstATextBase) {
  // The ".." climbs out of /a/b/ to /a/, where "c" is appended.
  const auto u = Url::parse("../c?q#f", std::string_view("https://h.test/a/b/"));
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->href(), "https://h.test/a/c?q#f");
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->query(), "q");
  EXPECT_EQ(u->fragment(), "f");
  // A base that does not parse fails the whole call, and a relative input with no base fails too.
  EXPECT_FALSE(Url::parse("/x", std::string_view("not a base")).has_value());
  EXPECT_FALSE(Url::parse("/x").has_value());
}

TEST(UrlApi, IdnHostsBecomePunycode) {
  // Each part has its own encoding: the host is lowercased and turned into Punycode, while path,
  // query and fragment become percent-encoded UTF-8, so ä gives %C3%A4.
  const auto u = Url::parse("https://Bücher.example/ä?ö#ü");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->href(), "https://xn--bcher-kva.example/%C3%A4?%C3%B6#%C3%BC");
  // Disallowed code points and a broken ACE label are refused.
  EXPECT_FALSE(Url::parse("https://a\xEF\xBF\xBD.com/").has_value());
  EXPECT_FALSE(Url::parse("https://xn--a.com/").has_value());
  // Ill-formed UTF-8 in a host is refused; elsewhere its bytes are percent-encoded.
  EXPECT_FALSE(Url::parse("https://a\xFF.com/").has_value());
  // \xC3 is a lead byte with nothing after it. It must come out as %C3, not as the encoded
  // replacement character.
  const auto bytes = Url::parse("https://a.com/\xFF?\xC3");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->href(), "https://a.com/%FF?%C3");
}

TEST(UrlApi, SettersReportWhetherTheValueWasTaken) {
  struct Case {
    const char* href;
    // A pointer to member lets one loop drive all the setters, which share this signature.
    bool (Url::*setter)(std::string_view);
    const char* value;
    bool taken;
    const char* after;
  };
  // True means that something was taken, not that the whole value was: "81x" sets port 81, and
  // "g:abc" sets the host and drops the bad port. An empty port removes the port and counts as
  // taken, but an empty host is refused for http. 99999 is refused because it exceeds 65535.
  const Case cases[] = {
      {"http://h/", &Url::set_protocol, "https", true, "https://h/"},
      {"http://h/", &Url::set_protocol, "foo", false, "http://h/"},
      {"http://h/", &Url::set_protocol, "1http", false, "http://h/"},
      {"http://h/", &Url::set_host, "", false, "http://h/"},
      {"http://h/", &Url::set_host, "g:abc", true, "http://g/"},
      {"http://h/", &Url::set_host, "a b", false, "http://h/"},
      {"http://h/", &Url::set_hostname, "g:81", true, "http://g/"},
      {"http://h/", &Url::set_port, "abc", false, "http://h/"},
      {"http://h/", &Url::set_port, "81x", true, "http://h:81/"},
      {"http://h/", &Url::set_port, "99999", false, "http://h/"},
      {"http://h:81/", &Url::set_port, "", true, "http://h/"},
      {"file:///x", &Url::set_port, "81", false, "file:///x"},
      {"mailto:a@b", &Url::set_username, "u", false, "mailto:a@b"},
      {"mailto:a@b", &Url::set_pathname, "/x", false, "mailto:a@b"},
      {"http://h/", &Url::set_username, "a@b", true, "http://a%40b@h/"},
      {"http://h/", &Url::set_password, "p:w", true, "http://:p%3Aw@h/"},
      {"http://h/a", &Url::set_pathname, "b c", true, "http://h/b%20c"},
      {"http://h/?x", &Url::set_search, "", true, "http://h/"},
      {"http://h/", &Url::set_search, "?a b", true, "http://h/?a%20b"},
      {"http://h/#x", &Url::set_hash, "#y z", true, "http://h/#y%20z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.href) + " <- " + c.value);
    auto u = Url::parse(c.href);
    ASSERT_TRUE(u.has_value());
    // The outer parentheses are needed because a call binds tighter than the .* operator. This
    // must run before href() is compared.
    EXPECT_EQ((*u.*c.setter)(c.value), c.taken);
    EXPECT_EQ(u->href(), c.after);
  }
}

TEST(UrlApi, SetHrefReplacesTheWholeUrlOrNothing) {
  auto u = Url::parse("http://h/a");
  ASSERT_TRUE(u.has_value());
  // The text is not resolved against the current URL; as a relative reference it would have
  // parsed.
  EXPECT_FALSE(u->set_href("no scheme"));
  EXPECT_EQ(u->href(), "http://h/a");
  EXPECT_TRUE(u->set_href("wss://w:1/"));
  EXPECT_EQ(u->host(), "w:1");
  EXPECT_EQ(u->origin(), "wss://w:1");
}

TEST(FormEncoding, ParsesPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Empty pieces between ampersands are skipped, and only the first "=" splits a pair. Plus signs
  // turn into spaces before percent-decoding, so "c+%2B" gives "c +" and keeps its escaped plus.
  // Malformed escapes stay as written, and the lone byte %FF becomes U+FFFD.
  const std::pair<const char*, Pairs> cases[] = {
      {"", {}},
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {"&&a&&", {{"a", ""}}},
      {"=x&y=", {{"", "x"}, {"y", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a+b=c+%2B", {{"a b", "c +"}}},
      {"%zz=%4", {{"%zz", "%4"}}},
      {"%E2%82%AC=%FF", {{"\xE2\x82\xAC", "\xEF\xBF\xBD"}}},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(tavro_mox::web::url::parse_form(input), expected);
  }
}

TEST(FormEncoding, SerializesPairs) {
  EXPECT_EQ(tavro_mox::web::url::serialize_form({}), "");
  // A pair with empty name and value still writes its "=", hence the "&=&" in the middle.
  EXPECT_EQ(tavro_mox::web::url::serialize_form({{"a b", "c&d=e"}, {"", ""}, {"*-._", "~!'()"}}),
            "a+b=c%26d%3De&=&*-._=%7E%21%27%28%29");
  // A literal plus must be written as %2B, or parse_form would read it back as a space.
  EXPECT_EQ(tavro_mox::web::url::serialize_form({{"\xE2\x82\xAC", "+/?"}}), "%E2%82%AC=%2B%2F%3F");
}

TEST(PercentDecode, DecodesOnlyWellFormedTriples) {
  EXPECT_EQ(tavro_mox::web::url::percent_decode("%41%2f%2F"), "A//");
  EXPECT_EQ(tavro_mox::web::url::percent_decode("%"), "%");
  EXPECT_EQ(tavro_mox::web::url::percent_decode("%4"), "%4");
  // A percent sign that starts no valid triple is copied alone and scanning resumes at the next
  // character, so the second "%" of "%%41" still decodes to "A".
  EXPECT_EQ(tavro_mox::web::url::percent_decode("%g1%%41"), "%g1%A");
  // The expected string is built by count because a "\0" literal would convert to an empty string.
  EXPECT_EQ(tavro_mox::web::url::percent_decode(std::string_view("%00", 3)), std::string(1, '\0'));
}

}  // namespace
