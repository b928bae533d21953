/*
 * Checks the routes of the store, cache, queue, storage and i18n services by calling each serve
 * function with an op name and a MessagePack body. A test binds its services into a container,
 * gives that to a Facade and mostly runs a table of steps through it. The steps share the same
 * services, so their order matters: later ones rely on what earlier ones left behind. Where a test
 * keeps its own pointer to a service, it looks past the replies at the state they left. The last
 * test covers a reply builder on its own.
 */
#include "tavro/shell/facades.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "facade_support.hpp"
#include "tavro/cache.hpp"
#include "tavro/i18n.hpp"
#include "tavro/queue.hpp"
#include "tavro/storage.hpp"
#include "tavro/store.hpp"
#include "tavro_test/files.hpp"
#include "tavro_test/hex.hpp"

using namespace tavro;
using namespace tavro::shell;
using nlohmann::json;
using tavro::test::body_of;
using tavro::test::expect_ok;
using tavro::test::expect_plain_error;
using tavro::test::Facade;
using tavro::test::hex;
using tavro::test::mp;
using tavro::test::Serve;

namespace {

namespace fs = std::filesystem;

// One call of a sequence against the same services, and what it must answer: a JSON value on
// success, or the error text.
struct Step {
  // Names the step in the failure trace; it is not sent.
  const char* what;
  const char* op;
  Bytes body;
  // Must be set whenever error is not, because run_steps reads it without a check. A success that
  // answers nil is written json(nullptr); an empty optional would not do.
  std::optional<json> value;
  // The default lets the success steps leave this out, while error steps write {} in the place of
  // the value.
  std::optional<std::string> error = std::nullopt;
};

void run_steps(Facade& facade, Serve serve, const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const Reply reply = facade.call(serve, step.op, step.body);
    // An expected error is looked at first, so a value given beside it would be ignored. The error
    // check also demands that the reply has no error kind header.
    if (step.error) {
      expect_plain_error(reply, *step.error);
    } else {
      expect_ok(reply);
      // Decoded values are compared, so a step says nothing about the order of map entries or the
      // exact bytes; tests that care about those compare the body itself.
      EXPECT_EQ(body_of(reply), *step.value);
    }
  }
}

TEST(ServiceFacades, WithoutTheirServiceEveryOpAnswersTheUnavailableText) {
  struct Case {
    Serve serve;
    const char* op;
    const char* text;
  };
  // Known ops, unknown ones such as "nope" and "Flush", and the empty op all get the same text: a
  // missing service is reported before the op is looked at.
  const std::vector<Case> cases = {
      {facades::serve_store, "get", "store unavailable"},
      {facades::serve_store, "nope", "store unavailable"},
      {facades::serve_cache, "put", "cache unavailable (add CacheProvider)"},
      {facades::serve_cache, "Flush", "cache unavailable (add CacheProvider)"},
      {facades::serve_queue, "push", "queue unavailable (add QueueProvider)"},
      {facades::serve_queue, "pop", "queue unavailable (add QueueProvider)"},
      {facades::serve_storage, "get", "storage unavailable (add StorageProvider)"},
      {facades::serve_storage, "", "storage unavailable (add StorageProvider)"},
      {facades::serve_i18n, "", "i18n unavailable (add I18nProvider)"},
      {facades::serve_i18n, "locale", "i18n unavailable (add I18nProvider)"},
  };
  // An empty container, so none of the services is bound.
  Facade facade;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    expect_plain_error(facade.call(c.serve, c.op, mp("k")), c.text);
  }
}

TEST(ServiceFacades, AnUnknownOpIsNamedAsReceived) {
  Container services;
  services.bind(std::make_shared<store::Store>(std::nullopt));
  services.bind(std::make_shared<cache::Cache>());
  services.bind(std::make_shared<queue::Queue>());
  auto temp = storage::Storage::temporary();
  // Making the temporary folder can fail, and the result is dereferenced just below, so the test
  // has to stop here in that case.
  ASSERT_TRUE(temp);
  services.bind(std::make_shared<storage::Storage>(std::move(*temp)));
  services.bind(std::make_shared<i18n::Translator>("en", i18n::Catalogs{{"en", {}}}, "en"));
  // Facade seals the container as it takes it over, so every service has to be bound before this
  // line.
  Facade facade(std::move(services));
  struct Case {
    Serve serve;
    const char* op;
    const char* text;
  };
  // Op names are case-sensitive: "Get", "Push" and "Locale" are refused although their lower-case
  // forms exist. The name is repeated unchanged, so the empty op leaves the text ending after the
  // colon. For i18n an empty op would be valid, as it asks for the bundle.
  const std::vector<Case> cases = {
      {facades::serve_store, "Get", "unknown store op: Get"},
      {facades::serve_store, "", "unknown store op: "},
      {facades::serve_cache, "incr", "unknown cache op: incr"},
      {facades::serve_queue, "Push", "unknown queue op: Push"},
      {facades::serve_storage, "list", "unknown storage op: list"},
      {facades::serve_i18n, "Locale", "unknown i18n op: Locale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    expect_plain_error(facade.call(c.serve, c.op, mp("k")), c.text);
  }
}

TEST(StoreFacade, SetsGetsDeletesAndClears) {
  Container services;
  auto store = std::make_shared<store::Store>(std::nullopt);
  services.bind(store);
  Facade facade(std::move(services));
  // A set body may be a map with key and value or an array in that order, and a key may come as
  // text or as a byte string: the bytes of "c" find what was stored under the text "c". A nil
  // value is stored like any other, so "a" shows up in the listing with null, whereas get answers
  // null for a missing key as well.
  run_steps(
      facade, facades::serve_store,
      {
          {"a missing key is nil", "get", mp("b"), json(nullptr)},
          {"set stores a value", "set", mp({{"key", "b"}, {"value", {1, "two"}}}), json(nullptr)},
          {"set with a nil value stores null", "set", mp({{"key", "a"}, {"value", nullptr}}),
           json(nullptr)},
          {"the array form", "set", mp(json::array({"c", {{"x", true}}})), json(nullptr)},
          {"get finds it", "get", mp("b"), json({1, "two"})},
          {"a byte-string key", "get", mp(json::binary({'c'})), json({{"x", true}})},
          {"all, keys ascending",
           "all",
           {},
           json({{"a", nullptr}, {"b", {1, "two"}}, {"c", {{"x", true}}}})},
          {"delete of a missing key", "delete", mp("zz"), json(false)},
          {"delete of a present key", "delete", mp("b"), json(true)},
          {"clear answers nil even though nothing could be written", "clear", {}, json(nullptr)},
          {"all after clear", "all", {}, json::object()},
      });
  // Asks the store itself, so that clear has to have reached it and not just answered well.
  EXPECT_TRUE(store->all().empty());
}

TEST(StoreFacade, ABodyThatDoesNotDecodeChangesNothing) {
  Container services;
  // Starts with one entry, so that a body applied by half, or a deletion by mistake, would show in
  // the comparison at the end.
  auto store = std::make_shared<store::Store>(std::nullopt, store::Map{{"k", 1}});
  services.bind(store);
  Facade facade(std::move(services));
  // Two bodies are written as bytes because a JSON object cannot express them or to make the type
  // plain. 83 opens a map of three entries, which allows "key" to come twice; c4 01 00 is a byte
  // string of one zero byte, which has no counterpart in JSON. The last step sends no bytes at
  // all, so reading fails at the very first marker.
  run_steps(facade, facades::serve_store,
            {
                {"key alone", "set", mp({{"key", "k"}}), {}, "missing field `value`"},
                {"key twice",
                 "set",
                 hex("83 a3'key' a1'k' a3'key' a1'j' a5'value' 02"),
                 {},
                 "duplicate field `key`"},
                {"a value no JSON holds",
                 "set",
                 hex("82 a3'key' a1'k' a5'value' c4 01 00"),
                 {},
                 "invalid type: byte array, expected any valid JSON value"},
                {"a key that is a number",
                 "get",
                 mp(5),
                 {},
                 "invalid type: integer `5`, expected a string"},
                {"no body",
                 "delete",
                 {},
                 {},
                 "IO error while reading marker: failed to fill whole buffer"},
            });
  EXPECT_EQ(store->all(), (store::Map{{"k", 1}}));
}

TEST(CacheFacade, PutsAddsCountsAndForgets) {
  Container services;
  services.bind(std::make_shared<cache::Cache>());
  Facade facade(std::move(services));
  // The counter n starts from nothing: the default amount makes it 1, taking 5 makes it -4, and
  // the default once more -5. The smallest 64-bit number has no positive counterpart, so negating
  // it for decrement gives the same number again, and the new counter m ends there. An add over
  // "a" is refused and leaves "x" in place, while put has no such check.
  run_steps(facade, facades::serve_cache,
            {
                {"put without ttl", "put", mp({{"key", "a"}, {"value", "x"}}), json(nullptr)},
                {"put with a nil ttl", "put", mp(json::array({"b", 2, nullptr})), json(nullptr)},
                {"put key, value, ttl", "put", mp(json::array({"c", json::array({1}), 60})),
                 json(nullptr)},
                {"get", "get", mp("a"), json("x")},
                {"get of the array form", "get", mp("c"), json::array({1})},
                {"get of a missing key", "get", mp("zz"), json(nullptr)},
                {"add over a live entry", "add", mp({{"key", "a"}, {"value", "y"}}), json(false)},
                {"add of a new key", "add", mp({{"key", "d"}, {"value", "y"}}), json(true)},
                {"has", "has", mp("d"), json(true)},
                {"forget", "forget", mp("d"), json(true)},
                {"forget again", "forget", mp("d"), json(false)},
                {"has after forget", "has", mp("d"), json(false)},
                {"increment a new key by the default", "increment", mp({{"key", "n"}}), json(1)},
                {"decrement by 5", "decrement", mp({{"key", "n"}, {"by", 5}}), json(-4)},
                {"decrement by the default", "decrement", mp(json::array({"n"})), json(-5)},
                {"the smallest amount negates to itself", "decrement",
                 mp({{"key", "m"}, {"by", INT64_MIN}}), json(INT64_MIN)},
                {"flush", "flush", {}, json(nullptr)},
                {"nothing after flush", "get", mp("a"), json(nullptr)},
            });
}

TEST(CacheFacade, RefusesBodiesThatDoNotDecode) {
  Container services;
  auto cache = std::make_shared<cache::Cache>();
  services.bind(cache);
  Facade facade(std::move(services));
  // The map form of put may leave out ttl, but the array form needs all three places, with nil for
  // no ttl. Amounts are not bent to fit: -1 is no unsigned ttl, and 2.5 is refused instead of
  // rounded.
  run_steps(facade, facades::serve_cache,
            {
                {"key and value only as an array",
                 "put",
                 mp(json::array({"a", 1})),
                 {},
                 "invalid length 2, expected struct CachePut with 3 elements"},
                {"a negative ttl",
                 "put",
                 mp({{"key", "a"}, {"value", 1}, {"ttl", -1}}),
                 {},
                 "invalid value: integer `-1`, expected u64"},
                {"a float amount",
                 "increment",
                 mp({{"key", "a"}, {"by", 2.5}}),
                 {},
                 "invalid type: floating point `2.5`, expected i64"},
                {"no key", "add", mp({{"value", 1}}), {}, "missing field `key`"},
            });
  // None of the refused bodies may have left an entry, not even under the key "a" that three of
  // them name.
  EXPECT_EQ(cache->len(), 0U);
}

TEST(CacheFacade, AnEntryWithATtlIsGoneAfterIt) {
  // Both clocks read this shared number, so the test moves time by setting it and never has to
  // sleep.
  auto now = std::make_shared<std::chrono::seconds>(0);
  cache::Clocks clocks;
  clocks.uptime = [now] { return cache::Uptime(*now); };
  clocks.wall = [now] { return cache::WallTime(*now); };
  Container services;
  services.bind(std::make_shared<cache::Cache>(cache::Limits{}, clocks));
  Facade facade(std::move(services));
  expect_ok(
      facade.call(facades::serve_cache, "put", mp({{"key", "k"}, {"value", 1}, {"ttl", 60}})));
  *now = std::chrono::seconds(59);
  EXPECT_EQ(body_of(facade.call(facades::serve_cache, "get", mp("k"))), json(1));
  *now = std::chrono::seconds(60);
  // The end of the lifetime is exclusive: stored at second 0 with a ttl of 60, the entry is still
  // there at 59 and gone at exactly 60.
  EXPECT_EQ(body_of(facade.call(facades::serve_cache, "get", mp("k"))), json(nullptr));
}

TEST(QueueFacade, PushesAcceptedJobsAndRefusesWhenFull) {
  {
    Container services;
    auto queue = std::make_shared<queue::Queue>();
    // Lets the test read back below which jobs were accepted and with what payload.
    queue->record_jobs();
    services.bind(queue);
    Facade facade(std::move(services));
    // The array form may stop after the job name, and the payload is then null, as "tidy" shows
    // further down. An array without even the name is refused, and the message still speaks of two
    // elements.
    run_steps(
        facade, facades::serve_queue,
        {
            {"map form", "push", mp({{"job", "mail"}, {"payload", {{"to", "a"}}}}), json(true)},
            {"the job name alone", "push", mp(json::array({"tidy"})), json(true)},
            {"an empty array",
             "push",
             mp(json::array()),
             {},
             "invalid length 0, expected struct QueuePush with 2 elements"},
            {"no job", "push", mp({{"payload", 1}}), {}, "missing field `job`"},
        });
    const std::vector<std::pair<std::string, json>> expected = {{"mail", {{"to", "a"}}},
                                                                {"tidy", nullptr}};
    // Just the two accepted pushes are there, in the order they came; the refused bodies added
    // nothing.
    EXPECT_EQ(queue->recorded(), expected);
  }
  Container services;
  // A queue with room for one job: the first push fills it, and the second is refused at once with
  // an error instead of waiting for a place.
  services.bind(std::make_shared<queue::Queue>(1));
  Facade facade(std::move(services));
  run_steps(
      facade, facades::serve_queue,
      {
          {"the one free place", "push", mp({{"job", "a"}}), json(true)},
          {"no room left", "push", mp({{"job", "b"}}), {}, "queue is full; job was not enqueued"},
      });
}

TEST(StorageFacade, WritesReadsListsAndDeletesUnderTheRoot) {
  auto temp = storage::Storage::temporary();
  ASSERT_TRUE(temp);
  auto storage = std::make_shared<storage::Storage>(std::move(*temp));
  // Kept to build the expected url and to read the file directly at the end.
  const fs::path root = storage->root();
  Container services;
  services.bind(storage);
  Facade facade(std::move(services));
  // Keys may also be given by position: 82 01 a2'hi' 00 aa'notes/b.md' is a map in which 0 is the
  // path and 1 the contents, and their order does not matter. Size counts bytes and not
  // characters: "é" takes two in UTF-8, so "héllo" has 6. Listing gives bare names without the
  // folder, and a missing folder counts as empty, not as an error.
  run_steps(facade, facades::serve_storage,
            {
                {"put makes folders", "put", mp({{"path", "notes/a.txt"}, {"contents", "héllo"}}),
                 json(nullptr)},
                {"keys by position", "put", hex("82 01 a2'hi' 00 aa'notes/b.md'"), json(nullptr)},
                {"get", "get", mp("notes/a.txt"), json("héllo")},
                {"size in bytes", "size", mp("notes/a.txt"), json(6)},
                {"files by name", "files", mp("notes"), json({"a.txt", "b.md"})},
                {"files of a missing folder", "files", mp("none"), json::array()},
                {"exists", "exists", mp("notes/b.md"), json(true)},
                {"url", "url", mp("notes/b.md"), json("file://" + (root / "notes/b.md").string())},
                {"delete", "delete", mp("notes/b.md"), json(nullptr)},
                {"gone", "exists", mp("notes/b.md"), json(false)},
            });
  // Read from disk without the facade, which shows that the text arrived there unchanged and under
  // the expected path.
  EXPECT_EQ(test::read_text(root / "notes/a.txt"), "héllo");
}

TEST(StorageFacade, RefusesPathsThatLeaveTheRootAndBadBodies) {
  auto temp = storage::Storage::temporary();
  ASSERT_TRUE(temp);
  auto storage = std::make_shared<storage::Storage>(std::move(*temp));
  const fs::path root = storage->root();
  Container services;
  services.bind(storage);
  Facade facade(std::move(services));
  // The first path starts inside the root but climbs out: "a/.." is the root again, and the next
  // ".." its parent. A missing file inside the root gets the system's own message instead. A byte
  // string sent to put is taken as a sequence of fields, so its first byte, 1, stands where the
  // path should be and is refused as a number.
  run_steps(
      facade, facades::serve_storage,
      {
          {"get through ..", "get", mp("a/../../etc/passwd"), {}, "path escapes the storage root"},
          {"put through ..",
           "put",
           mp({{"path", "../tavro-escape-probe"}, {"contents", "x"}}),
           {},
           "path escapes the storage root"},
          {"an absolute path", "delete", mp("/etc/passwd"), {}, "path escapes the storage root"},
          {"a missing file", "get", mp("nothing.txt"), {}, "No such file or directory"},
          {"a byte string as StoragePut",
           "put",
           mp(json::binary({1, 2})),
           {},
           "invalid type: integer `1`, expected a string"},
          {"contents missing", "put", mp({{"path", "x"}}), {}, "missing field `contents`"},
      });
  // This is where the refused put would have landed, right beside the root.
  EXPECT_FALSE(fs::exists(root.parent_path() / "tavro-escape-probe"));
  // Also covers the put without contents: the body is refused as a whole, before a file "x" is
  // made.
  EXPECT_TRUE(fs::is_empty(root));
}

TEST(I18nFacade, AnswersTheBundleAndChangesTheLocale) {
  Container services;
  services.bind(std::make_shared<i18n::Translator>(
      "en", i18n::Catalogs{{"en", {{"app.hi", "Hello"}}}, {"de", {{"app.hi", "Hallo"}}}}, "en"));
  Facade facade(std::move(services));
  struct Case {
    const char* what;
    const char* op;
    Bytes body;
    const char* locale;
    const char* hi;
  };
  // The locale lives in the translator, so each case starts from what the one before it set.
  // "de_DE.UTF-8" loses its encoding, gets a hyphen and turns into lower case as "de-de". No
  // catalog has that name, so "Hallo" comes from the one for "de".
  const std::vector<Case> cases = {
      {"the bundle", "", {}, "en", "Hello"},
      {"a new locale, normalised", "locale", mp("de_DE.UTF-8"), "de-de", "Hallo"},
      {"the bundle after the change", "", {}, "de-de", "Hallo"},
      {"back", "locale", mp("en"), "en", "Hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = facade.call(facades::serve_i18n, c.op, c.body);
    expect_ok(reply);
    // The three keys in their order: the first bytes are the map header and "locale".
    ASSERT_GE(reply.body.size(), 8U);
    // Order has to be checked on the bytes, since the decoded object sorts its keys. One byte for
    // the map of three, one for the text's length and six for its letters make the eight.
    EXPECT_EQ(Bytes(reply.body.begin(), reply.body.begin() + 8), hex("83 a6'locale'"));
    const json bundle = body_of(reply);
    EXPECT_EQ(bundle.size(), 3U);
    EXPECT_EQ(bundle["locale"], c.locale);
    EXPECT_EQ(bundle["fallback"], "en");
    EXPECT_EQ(bundle["messages"]["app.hi"], c.hi);
  }
  expect_plain_error(facade.call(facades::serve_i18n, "locale", mp(3)),
                     "invalid type: integer `3`, expected a string");
}

TEST(ReplyBuilders, PathsAreSevenEntriesInTheirOrderWithNilForUnknown) {
  // Two of the paths are set here; the others stay unknown.
  platform::KnownPaths paths;
  paths.home = "/h";
  paths.exe = "/bin/app";
  const Reply reply = facades::respond_paths(paths);
  expect_ok(reply);
  // 87 announces seven entries, and c0 is nil: an unknown path keeps its key, so a reader finds
  // the same seven names each time. The bytes are compared because decoding would lose the order
  // of the entries.
  EXPECT_EQ(reply.body, hex("87 a4'home' a2'/h' a6'config' c0 a4'data' c0 a5'cache' c0"
                            " a9'downloads' c0 a4'temp' c0 a3'exe' a8'/bin/app'"));
}

}  // namespace
