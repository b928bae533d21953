// Decoding the settings that the settings form sends back with `save_settings`.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "tavro/codec/msgpack.hpp"

namespace tavro_mox::app {
namespace {

using tavro::codec::msgpack::Writer;
using Bytes = std::vector<std::uint8_t>;

// Feeds hand-built MessagePack argument lists to Settings::from_value and compares the decoded
// record or the exact error text. build gives a callback both a Writer and the buffer under it, so
// a test can mix well-formed values with raw bytes. args_map adds the outer one-element list and a
// map header on top of that, and error_of reduces a decoding attempt to one comparable string. The
// cases cover the map form, the positional array form, refused input and the wording used for
// secret fields.
Bytes build(const std::function<void(Writer&, Bytes&)>& fill) {
  Bytes out;
  Writer w(out);
  fill(w, out);
  return out;
}

// An argument list holding one map with the given entries.
Bytes args_map(std::size_t entries, const std::function<void(Writer&, Bytes&)>& fill) {
  // The header announces the entry count before fill runs and nothing compares the two, so fill
  // has to write exactly that many key and value pairs. Capturing by reference is fine because
  // build calls the lambda before it returns.
  return build([&](Writer& w, Bytes& out) {
    w.write_array_header(1);
    w.write_map_header(entries);
    fill(w, out);
  });
}

Bytes utf8(std::string_view s) {
  return {s.begin(), s.end()};
}

std::string error_of(const Bytes& bytes) {
  auto decoded = Settings::from_value(bytes);
  // The marker text makes an unexpected success show up as a plain mismatch in the comparison,
  // without reading an error that does not exist.
  return decoded ? std::string("(decoded)") : decoded.error().message();
}

TEST(SettingsDecoding, EmptyFormsGiveTheDefaults) {
  // An empty map, an empty array and an empty byte string, each as the single argument, all mean
  // that no field was given.
  const Bytes forms[] = {
      args_map(0, [](Writer&, Bytes&) {}),
      build([](Writer& w, Bytes&) {
        w.write_array_header(1);
        w.write_array_header(0);
      }),
      build([](Writer& w, Bytes&) {
        w.write_array_header(1);
        w.write_bin({});
      }),
  };
  for (const Bytes& b : forms) {
    auto decoded = Settings::from_value(b);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, Settings::defaults());
  }
}

TEST(SettingsDecoding, MapFormTakesWhatIsGivenAndDefaultsTheRest) {
  auto only_timeout = Settings::from_value(args_map(1, [](Writer& w, Bytes&) {
    w.write_str("request_timeout");
    w.write_uint(45);
  }));
  ASSERT_TRUE(only_timeout);
  // A default-constructed record plus the one changed field is compared as a whole, so a change to
  // some other field fails the test too.
  Settings expected;
  expected.request_timeout = 45;
  EXPECT_EQ(*only_timeout, expected);

  auto provider = Settings::from_value(args_map(1, [](Writer& w, Bytes&) {
    w.write_str("ai_provider");
    w.write_str("anthropic");
  }));
  ASSERT_TRUE(provider);
  EXPECT_EQ(provider->ai_provider, "anthropic");
  EXPECT_EQ(provider->ai_model, "gpt-5.1");  // not adapted to the provider

  // Names are exact; integer keys are positions; keys past the last field are skipped.
  auto keys = Settings::from_value(args_map(6, [](Writer& w, Bytes&) {
    // Wrong case and a trailing space each make an unknown name, so neither entry sets ai_provider
    // or counts as a duplicate of key 0 below.
    w.write_str("AI_PROVIDER");
    w.write_str("x");
    w.write_str("ai_provider ");
    w.write_str("y");
    w.write_uint(0);
    w.write_str("anthropic");
    // The fields take positions 0 to 27, so 28 is the first integer key past the end.
    w.write_uint(28);
    w.write_str("skipped");
    w.write_uint(1000);
    // The value of an unknown key has to be skipped to its full depth, here a map holding a list
    // in a list. Stopping early would leave the reader inside it, and the ai_model entry that
    // follows would be misread.
    w.write_map_header(1);
    w.write_str("deep");
    w.write_array_header(1);
    w.write_array_header(1);
    w.write_nil();
    w.write_str("ai_model");
    // Text may also arrive as a byte string, provided that it is valid UTF-8.
    w.write_bin(utf8(" gpt-5.1 "));
  }));
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_EQ(keys->ai_provider, "anthropic");
  EXPECT_EQ(keys->ai_model, " gpt-5.1 ");  // kept as sent; the save normalises it
}

TEST(SettingsDecoding, SignedIntegerKeyIsReadOnTheSecondAttempt) {
  // The key 5 written as int 8.
  auto decoded = Settings::from_value(args_map(1, [](Writer& w, Bytes& out) {
    // 0xd0 marks a signed 8-bit integer. Writing the bytes directly fixes that form for the key,
    // whatever encoding the Writer would pick for 5.
    out.insert(out.end(), {0xd0, 0x05});
    w.write_uint(45);
  }));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->request_timeout, 45);

  // When the second attempt fails too, the first attempt's fault is reported.
  EXPECT_EQ(error_of(args_map(2,
                              [](Writer& w, Bytes& out) {
                                out.insert(out.end(), {0xd0, 0x05});
                                w.write_uint(45);
                                w.write_str("confirm_writes");
                                // The integer 1 is no boolean, so this entry breaks the second
                                // attempt. Reporting that fault would give the text about integer
                                // `1`, whereas the expected text names the key 5.
                                w.write_uint(1);
                              })),
            "invalid type: integer `5`, expected field identifier");
}

TEST(SettingsDecoding, FailureMessages) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message;
  };
  // Builds an argument list whose map has a single entry, for cases where only the value is at
  // fault.
  auto one = [](const char* key, const std::function<void(Writer&, Bytes&)>& value) {
    return args_map(1, [=](Writer& w, Bytes& out) {
      w.write_str(key);
      value(w, out);
    });
  };
  // The wording depends on the kind of fault. 9223372036854775808 is 2^63, one more than an i64
  // can hold, so it is an invalid value of an acceptable type, while a float or a string is an
  // invalid type, even the string "20".
  const Case cases[] = {
      {"negative key",
       args_map(1,
                [](Writer& w, Bytes&) {
                  // A signed key is acceptable only if it is not negative: 5 as int 8 decodes
                  // elsewhere in these tests, -1 does not.
                  w.write_int(-1);
                  w.write_str("x");
                }),
       "invalid type: integer `-1`, expected field identifier"},
      {"duplicate name",
       args_map(2,
                [](Writer& w, Bytes&) {
                  w.write_str("ai_provider");
                  w.write_str("a");
                  w.write_str("ai_provider");
                  // Repeating the same value does not help: a field may be given only once.
                  w.write_str("a");
                }),
       "duplicate field `ai_provider`"},
      {"duplicate by position",
       args_map(2,
                [](Writer& w, Bytes&) {
                  w.write_str("ai_provider");
                  w.write_str("a");
                  // Position 0 is ai_provider, so a name and an integer key that reach the same
                  // field count as duplicates, and the message uses the name.
                  w.write_uint(0);
                  w.write_str("b");
                }),
       "duplicate field `ai_provider`"},
      {"timeout above i64",
       one("request_timeout", [](Writer& w, Bytes&) { w.write_uint(9223372036854775808ull); }),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"timeout float", one("request_timeout", [](Writer& w, Bytes&) { w.write_f64(2.5); }),
       "invalid type: floating point `2.5`, expected i64"},
      {"timeout string", one("request_timeout", [](Writer& w, Bytes&) { w.write_str("20"); }),
       "invalid type: string \"20\", expected i64"},
      {"boolean as 1", one("confirm_writes", [](Writer& w, Bytes&) { w.write_uint(1); }),
       "invalid type: integer `1`, expected a boolean"},
      {"text as nil", one("agency_name", [](Writer& w, Bytes&) { w.write_nil(); }),
       "invalid type: unit value, expected a string"},
      {"second argument", build([](Writer& w, Bytes&) {
         // The first argument is a valid empty map; the extra nil alone causes the refusal.
         w.write_array_header(2);
         w.write_map_header(0);
         w.write_nil();
       }),
       "array had incorrect length, expected 1"},
      {"empty argument list", build([](Writer& w, Bytes&) { w.write_array_header(0); }),
       "invalid length 0, expected a tuple of size 1"},
      {"named argument", build([](Writer& w, Bytes&) {
         w.write_map_header(1);
         w.write_str("settings");
         w.write_map_header(0);
       }),
       "invalid type: map, expected a tuple of size 1"},
      {"empty body", {}, "IO error while reading marker: failed to fill whole buffer"},
      {"reserved marker", {0xc1}, "wrong msgpack marker Reserved"},
  };
  // The label is printed on a mismatch, since the messages alone do not tell the cases apart.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes), c.message) << c.what;
}

TEST(SettingsDecoding, ArrayForm) {
  auto six = Settings::from_value(build([](Writer& w, Bytes&) {
    w.write_array_header(1);
    w.write_array_header(6);
    // These fill positions 0 to 4, and the integer after them fills position 5, request_timeout.
    // Fields from position 6 on keep their defaults, which is why confirm_writes is still true.
    for (const char* s : {"anthropic", "key", "claude-3.5-sonnet", "de-DE", "audit"}) {
      w.write_str(s);
    }
    w.write_int(-5);
  }));
  ASSERT_TRUE(six) << six.error().message();
  EXPECT_EQ(six->ai_provider, "anthropic");
  EXPECT_EQ(six->ai_api_key, "key");
  EXPECT_EQ(six->default_locale, "de-DE");
  EXPECT_EQ(six->request_timeout, -5);
  EXPECT_EQ(six->agency_name, "");
  EXPECT_TRUE(six->confirm_writes);

  auto too_long = Settings::from_value(build([](Writer& w, Bytes&) {
    w.write_array_header(1);
    // Each of the first 28 values has the type its position needs, so decoding gets as far as the
    // surplus one: 5 + 1 + 1 + 2 + 4 + 1 + 13 + 1 makes 28, and the nil is the 29th.
    w.write_array_header(29);
    // The 28 values of the defaults in order, then one more.
    for (const char* s : {"openai", "", "gpt-5.1", "", "geo_readiness"}) w.write_str(s);
    w.write_int(20);
    w.write_str("");
    w.write_bool(true);
    w.write_bool(false);
    for (int i = 0; i < 4; ++i) w.write_str("");
    w.write_bool(false);
    for (int i = 0; i < 13; ++i) w.write_str("");
    w.write_bool(false);
    w.write_nil();
  }));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "array had incorrect length, expected 28");
}

TEST(SettingsDecoding, TrailingBytesAreNotRead) {
  Bytes b = args_map(1, [](Writer& w, Bytes&) {
    w.write_str("request_timeout");
    w.write_int(-5);
  });
  // 0xc1 is the reserved marker and is an error when it is read, so a successful decode shows that
  // reading stopped after the argument list.
  b.push_back(0xc1);
  b.push_back(0xff);
  auto decoded = Settings::from_value(b);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->request_timeout, -5);
}

// A secret typed into the wrong kind of value must not come back quoted in the message the page
// shows (and may log).
TEST(SettingsDecoding, SecretValuesAreNeverQuoted) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message;
  };
  // For a secret field the message names the kind of value but leaves the value out.
  const Case cases[] = {
      {"integer key",
       args_map(1,
                [](Writer& w, Bytes&) {
                  w.write_str("ai_api_key");
                  w.write_uint(98765432);
                }),
       "invalid type: integer, expected a string"},
      {"float key by position", build([](Writer& w, Bytes&) {
         w.write_array_header(1);
         w.write_array_header(2);
         w.write_str("openai");
         // Position 1 is ai_api_key, so the value must be withheld in the array form as well,
         // where no field name is sent.
         w.write_f64(31415.9265);
       }),
       "invalid type: floating point, expected a string"},
      {"boolean",
       args_map(1,
                [](Writer& w, Bytes&) {
                  w.write_str("probe_typesafe_key");
                  w.write_bool(true);
                }),
       "invalid type: boolean, expected a string"},
      {"non-UTF-8 bytes",
       args_map(1,
                [](Writer& w, Bytes&) {
                  w.write_str("gsc_client_secret");
                  // 0xff and 0xfe cannot occur in UTF-8, so these bytes can never become text.
                  const std::uint8_t bad[] = {'s', 'k', 0xff, 0xfe};
                  w.write_bin(bad);
                }),
       "invalid value: byte array, expected a string"},
  };
  for (const Case& c : cases) {
    const std::string message = error_of(c.bytes);
    EXPECT_EQ(message, c.message) << c.what;
    EXPECT_EQ(message.find("98765432"), std::string::npos);
    // Searching for the leading digits finds the float even if it were printed with a different
    // precision.
    EXPECT_EQ(message.find("31415"), std::string::npos);
  }
  // Ordinary fields keep the value in the message.
  EXPECT_EQ(error_of(args_map(1,
                              [](Writer& w, Bytes&) {
                                w.write_str("agency_name");
                                w.write_uint(7);
                              })),
            "invalid type: integer `7`, expected a string");
}

}  // namespace
}  // namespace tavro_mox::app
