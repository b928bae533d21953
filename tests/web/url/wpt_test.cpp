// The Web Platform Tests' URL parsing and setter cases (copies with their licence in data/).

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "support/fixture.hpp"
#include "web/url/url.hpp"

namespace {

using tavro_mox::web::url::Url;

// Runs JSON tables of URL cases through the Url class. load reads a table, and get and set
// translate the attribute names found in the data into calls on Url. One test parses each input
// and compares its getters; the other parses a starting URL, applies one setter and then compares
// the getters. Both count the cases they ran, so a table that shrinks or is skipped does not pass
// unnoticed.
const std::string kDataDir = "data/";

nlohmann::json load(const std::string& name) {
  // Malformed JSON throws here, so a damaged data file fails the test instead of yielding an empty
  // table.
  return nlohmann::json::parse(tavro_mox::testing::read_file(kDataDir + name));
}

// The getter of the URL class that a test data key names.
std::string get(const Url& u, const std::string& key) {
  if (key == "href") return u.href();
  if (key == "protocol") return u.protocol();
  if (key == "username") return u.username();
  if (key == "password") return u.password();
  if (key == "host") return u.host();
  if (key == "hostname") return u.hostname();
  if (key == "port") return u.port();
  if (key == "pathname") return u.pathname();
  if (key == "search") return u.search();
  if (key == "hash") return u.hash();
  if (key == "origin") return u.origin();
  // There is no getter for this key, so the query is parsed into pairs and written out again. That
  // changes its spelling: "a%20b=c" becomes "a+b=c".
  if (key == "searchParams") {
    return tavro_mox::web::url::serialize_form(tavro_mox::web::url::parse_form(u.query()));
  }
  // A non-fatal failure is used because the ASSERT macros cannot appear in a function that returns
  // a value.
  ADD_FAILURE() << "unknown key " << key;
  return {};
}

// The setter's result is dropped; the caller judges the effect through the getters.
void set(Url& u, const std::string& key, const std::string& value) {
  using Setter = bool (Url::*)(std::string_view);
  static const std::map<std::string, Setter> setters = {
      {"protocol", &Url::set_protocol}, {"username", &Url::set_username},
      {"password", &Url::set_password}, {"host", &Url::set_host},
      {"hostname", &Url::set_hostname}, {"port", &Url::set_port},
      {"pathname", &Url::set_pathname}, {"search", &Url::set_search},
      {"hash", &Url::set_hash}};
  const auto it = setters.find(key);
  // This leaves only set, not the calling test, which goes on to compare the unchanged URL. It
  // also keeps the end iterator from being dereferenced.
  ASSERT_NE(it, setters.end()) << "unknown setter " << key;
  (u.*(it->second))(value);
}

TEST(WptUrl, ParsesEveryCaseOfUrlTestData) {
  const nlohmann::json cases = load("urltestdata.json");
  int checked = 0;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;  // comment lines
    const std::string input = c.at("input").get<std::string>();
    SCOPED_TRACE("input: " + input
                 + (c.at("base").is_string() ? " base: " + c.at("base").get<std::string>() : ""));
    std::optional<Url> base;
    if (c.at("base").is_string()) {
      base = Url::parse(c.at("base").get<std::string>());
    }
    // A base that failed to parse must be told apart from no base at all. Passing a null pointer
    // for both would let an absolute input succeed where the case expects failure.
    const bool base_failed = c.at("base").is_string() && !base;
    const auto parsed = base_failed ? std::nullopt : Url::parse(input, base ? &*base : nullptr);
    // Counted before the failure branch, so cases that expect a failure are included.
    ++checked;
    if (c.value("failure", false)) {
      // The message is evaluated only when the expectation fails, which is when parsed holds a
      // value, so the dereference is valid.
      EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
      continue;
    }
    if (!parsed) {
      ADD_FAILURE() << "did not parse";
      continue;
    }
    for (const char* key : {"href", "protocol", "username", "password", "host", "hostname", "port",
                            "pathname", "search", "hash", "origin", "searchParams"}) {
      // Cases need not carry every key; absent ones are not compared.
      if (c.contains(key)) {
        EXPECT_EQ(get(*parsed, key), c.at(key).get<std::string>()) << key;
      }
    }
    // The serialization parses back to itself.
    const auto again = Url::parse(parsed->href());
    // The placeholder text makes a failed second parse show up as a mismatch rather than
    // dereference an empty optional.
    EXPECT_EQ(again ? again->href() : "(no parse)", parsed->href());
  }
  EXPECT_GT(checked, 600);
}

TEST(WptUrl, AppliesEverySetterCase) {
  const nlohmann::json all = load("setters_tests.json");
  int checked = 0;
  for (const auto& [attribute, cases] : all.items()) {
    if (attribute == "comment") continue;
    for (const auto& c : cases) {
      const std::string href = c.at("href").get<std::string>();
      const std::string value = c.at("new_value").get<std::string>();
      SCOPED_TRACE(attribute + " of " + href + " set to " + value);
      // Each case parses its own starting URL, so no setter's effect carries over to the next.
      auto u = Url::parse(href);
      if (!u) {
        ADD_FAILURE() << "the starting URL did not parse";
        continue;
      }
      set(*u, attribute, value);
      // Only the attributes listed for the case are compared, which can include ones other than
      // the one set.
      for (const auto& [key, expected] : c.at("expected").items()) {
        EXPECT_EQ(get(*u, key), expected.get<std::string>()) << key;
      }
      ++checked;
    }
  }
  // Cases whose starting URL failed to parse are not counted here.
  EXPECT_GT(checked, 190);
}

}  // namespace
