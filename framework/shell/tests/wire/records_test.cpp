/*
 * Checks how MessagePack request bodies turn into typed shell records, how references to chosen
 * files resolve, and which exact bytes the encoders write. Bodies are built either from JSON
 * values or value by value with a writer, then handed to the decoders; failures are compared by
 * their full message text. A file reference takes a second step after decoding, a lookup by id in
 * a registry of grants. Page setup likewise works on an already decoded record, turning paper
 * names and millimetre margins into points. Most checks are table driven, with a label in each row
 * that names the failing case.
 */
#include "tavro/shell/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tavro/files/chosen.hpp"
#include "tavro/shell/system/records.hpp"
#include "tavro/window/pdf_page.hpp"

namespace {

using nlohmann::json;
using tavro::codec::msgpack::Writer;
using Body = std::vector<std::uint8_t>;
namespace shell = tavro::shell;
namespace sys = tavro::shell::system;

// The shape of the braces decides the wire form. A list made up wholly of two-element lists that
// start with a string becomes a map, so mp({{"key", "a"}}) is a one-entry map; other lists become
// arrays, so mp({"k", 1}) is an array of two. Wrap a list in json::array where it must stay an
// array regardless.
Body mp(const json& j) {
  return json::to_msgpack(j);
}

// A body written value by value, for forms JSON cannot express (position keys, bin values).
Body raw(const std::function<void(Writer&)>& fill) {
  // Headers and contents are written separately, so `fill` has to write as many values as its
  // header announces, and a map header counts pairs: a header of 3 is followed by six values.
  // Cases that need a malformed record still keep these counts right, so that the error comes from
  // the record rules and not from truncated input.
  Body out;
  Writer w(out);
  fill(w);
  return out;
}

// The length comes from the view, so a literal passed here ends at its first NUL byte.
Body bin(std::string_view s) {
  return raw([&](Writer& w) {
    w.write_bin({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  });
}

// Two lowercase digits per byte, high half first: 0xa2 gives index 10, 'a', then index 2, '2'.
std::string hex(const Body& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Decodes `body` as T and answers the error text, or "" on success.
template <class T>
std::string error_of(const Body& body) {
  // Success and an error with empty text would look alike here, so a table row that expects an
  // error must name a non-empty text.
  auto r = shell::decode<T>(body);
  return r ? std::string() : r.error().message();
}

// Each row holds its decode call as a function returning text, which lets one table mix record
// types and the decoders that are not templates. The call runs only when the loop reaches the row.
struct ErrorCase {
  const char* what;
  std::function<std::string()> decode;
  std::string want;
};

// Pins the exact wording of decode errors. Changing a field name, a field order or a record's
// element count changes these texts, so such an edit has to be matched here.
TEST(RequestRecords, DecoderErrorTexts) {
  using namespace shell;
  // Arrays fail in two different ways: too few elements gives "invalid length N" with the count
  // found, while surplus elements give "array had incorrect length" with the count allowed.
  const ErrorCase cases[] = {
      {"StoreSet key only",
       [] {
         // A missing `value` is an error although an explicit null is accepted, so absence and
         // null are distinct for this field.
         return error_of<StoreSet>(mp({{"key", "a"}}));
       },
       "missing field `value`"},
      {"StoreSet duplicate key",
       [] {
         // The repeat is reported even though the later `value` entry would complete the record;
         // neither the first nor the last `key` wins.
         return error_of<StoreSet>(raw([](Writer& w) {
           w.write_map_header(3);
           w.write_str("key");
           w.write_str("a");
           w.write_str("key");
           w.write_str("b");
           w.write_str("value");
           w.write_nil();
         }));
       },
       "duplicate field `key`"},
      {"StoreSet text body", [] { return error_of<StoreSet>(mp("x")); },
       "invalid type: string \"x\", expected struct StoreSet"},
      {"StoreSet nil body", [] { return error_of<StoreSet>(mp(nullptr)); },
       "invalid type: unit value, expected struct StoreSet"},
      {"StoreSet bin value",
       [] {
         // The value must be expressible as JSON, which has no byte string, so bin is refused here
         // even when empty.
         return error_of<StoreSet>(raw([](Writer& w) {
           w.write_array_header(2);
           w.write_str("k");
           w.write_bin({});
         }));
       },
       "invalid type: byte array, expected any valid JSON value"},
      {"StoreSet map value with integer key",
       [] {
         // Integer keys may stand for field positions in a record, but not inside a free JSON
         // value, whose object keys are strings.
         return error_of<StoreSet>(raw([](Writer& w) {
           w.write_array_header(2);
           w.write_str("k");
           w.write_map_header(1);
           w.write_uint(1);
           w.write_uint(2);
         }));
       },
       "invalid type: integer `1`, expected any valid JSON value"},
      {"StoreSet signed key",
       [] {
         // Position keys are unsigned; a negative integer is rejected as a field identifier rather
         // than ignored as an unknown field.
         return error_of<StoreSet>(raw([](Writer& w) {
           w.write_map_header(1);
           w.write_int(-1);
           w.write_nil();
         }));
       },
       "invalid type: integer `-1`, expected field identifier"},
      {"QueuePush empty array", [] { return error_of<QueuePush>(mp(json::array())); },
       "invalid length 0, expected struct QueuePush with 2 elements"},
      {"QueuePush three elements",
       [] {
         return error_of<QueuePush>(mp({"j", 1, 2}));
       },
       "array had incorrect length, expected 2"},
      {"CachePut two elements",
       [] {
         // Leaving out the trailing ttl is allowed in the map form only. In the array form its
         // place must be filled, with nil when there is no ttl.
         return error_of<CachePut>(mp({"k", 1}));
       },
       "invalid length 2, expected struct CachePut with 3 elements"},
      {"CachePut negative ttl",
       [] {
         // A number of the right kind but out of range is an "invalid value"; a number of the
         // wrong kind, such as 2.5 for an integer, is an "invalid type".
         return error_of<CachePut>(mp({"k", 1, -5}));
       },
       "invalid value: integer `-5`, expected u64"},
      {"CacheIncr float by",
       [] {
         return error_of<CacheIncr>(mp({{"key", "k"}, {"by", 2.5}}));
       },
       "invalid type: floating point `2.5`, expected i64"},
      {"StoragePut bin body", [] { return error_of<StoragePut>(bin("ab")); },
       "invalid type: integer `97`, expected a string"},
      {"StoragePut missing contents",
       [] {
         return error_of<StoragePut>(mp({{"path", "p"}}));
       },
       "missing field `contents`"},
      {"Start two integers",
       [] {
         return shell::decode_start(mp({1, 2})).error().message();
       },
       "array had incorrect length, expected 1"},
      {"Start too large",
       [] {
         // The limit is 32 bits wide, at most 4294967295, so 5000000000 is refused instead of
         // wrapping.
         return shell::decode_start(mp({{"max_seconds", 5000000000}})).error().message();
       },
       "invalid value: integer `5000000000`, expected u32"},
      {"Set array", [] { return shell::decode_set(mp({"id"})).error().message(); },
       "invalid type: sequence, expected struct Set"},
      {"Set without id",
       [] {
         return shell::decode_set(mp({{"enabled", true}})).error().message();
       },
       "missing field `id`"},
      {"Complete one element", [] { return error_of<Complete>(mp({"p"})); },
       "invalid length 1, expected struct Complete with 3 elements"},
      {"Confirm integer accept",
       [] {
         // Integers are not converted to booleans, so 1 does not count as true.
         return error_of<Confirm>(mp({"c1", 1}));
       },
       "invalid type: integer `1`, expected a boolean"},
      {"Confirm empty", [] { return error_of<Confirm>(mp(json::array())); },
       "invalid length 0, expected struct Confirm with 2 elements"},
      {"Selected no route element",
       [] {
         return error_of<Selected>(mp({"page", {1}}));
       },
       "invalid length 2, expected struct Selected with 3 elements"},
      {"Selected ids not a list",
       [] {
         return error_of<Selected>(mp({"page", 3, nullptr}));
       },
       "invalid type: integer `3`, expected a sequence"},
      {"PageError empty", [] { return error_of<tavro::diagnostics::PageError>(mp(json::array())); },
       "invalid length 0, expected struct PageError with 3 elements"},
      {"window size map",
       [] {
         // The reverse of the map-only record above: a window size is a plain pair, and naming its
         // parts is refused.
         return shell::decode_window_size(mp({{"width", 1}, {"height", 2}})).error().message();
       },
       "invalid type: map, expected a tuple of size 2"},
      {"window size one element",
       [] { return shell::decode_window_size(mp({800})).error().message(); },
       "invalid length 1, expected a tuple of size 2"},
  };
  // EXPECT rather than ASSERT lets the loop go on, so one run reports every row that differs.
  for (const auto& c : cases) EXPECT_EQ(c.decode(), c.want) << c.what;
}

// The accepting side of the same decoders: which fields may be left out, what they default to, and
// which alternative encodings are equivalent.
TEST(RequestRecords, AcceptedForms) {
  using namespace shell;
  auto store = decode<StoreSet>(mp({{"key", "theme"}, {"value", nullptr}}));
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->value.is_null());
  auto nested = decode<StoreSet>(mp({"k", {{"a", {1, -2, 2.5, "x", true}}}}));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->value, json({{"a", {1, -2, 2.5, "x", true}}}));
  // JSON cannot hold NaN, so the decoder turns it into null instead of failing.
  auto nan = decode<StoreSet>(raw([](Writer& w) {
    w.write_array_header(2);
    w.write_str("k");
    w.write_f64(NAN);
  }));
  ASSERT_TRUE(nan);
  EXPECT_TRUE(nan->value.is_null());

  // One element is enough: the payload falls back to null, although the error for an empty array
  // speaks of 2 elements.
  auto push = decode<QueuePush>(mp({"send_mail"}));
  ASSERT_TRUE(push);
  EXPECT_EQ(push->job, "send_mail");
  EXPECT_TRUE(push->payload.is_null());

  // An explicit nil in the array form and an absent key in the map form both leave ttl unset.
  for (const Body& b : {mp({"k", 1, nullptr}), mp({{"key", "k"}, {"value", 1}})}) {
    auto put = decode<CachePut>(b);
    ASSERT_TRUE(put) << put.error().message();
    EXPECT_FALSE(put->ttl.has_value());
  }
  // Without `by` the step is 1. The flag passed to amount() flips the sign, so a step of 5 comes
  // back as -5 when it is true.
  auto incr = decode<CacheIncr>(mp({{"key", "k"}}));
  ASSERT_TRUE(incr);
  EXPECT_EQ(incr->amount(false), 1);
  EXPECT_EQ(incr->amount(true), -1);
  auto by = decode<CacheIncr>(mp({"k", 5}));
  ASSERT_TRUE(by);
  EXPECT_EQ(by->amount(true), -5);

  // Unsigned keys name fields by position, 0 for `path` and 1 for `contents`, and may come in any
  // order; here they are reversed.
  auto storage = decode<StoragePut>(raw([](Writer& w) {
    w.write_map_header(2);
    w.write_uint(1);
    w.write_str("body");
    w.write_uint(0);
    w.write_str("notes/a.txt");
  }));
  ASSERT_TRUE(storage) << storage.error().message();
  EXPECT_EQ(storage->path, "notes/a.txt");
  EXPECT_EQ(storage->contents, "body");
  // A byte string that is valid UTF-8 is a text.
  auto bin_text = decode<StoragePut>(raw([](Writer& w) {
    w.write_array_header(2);
    const std::uint8_t p[] = {'p'};
    w.write_bin(p);
    w.write_str("c");
  }));
  ASSERT_TRUE(bin_text) << bin_text.error().message();
  EXPECT_EQ(bin_text->path, "p");

  // All these bodies mean "no limit", from zero bytes to an empty bin. The check accepts either no
  // record at all or a record whose max_seconds is unset, since callers need not tell them apart.
  for (const Body& b : {Body{}, mp(nullptr), mp(json::array()), mp(json::object()), bin("")}) {
    auto start = decode_start(b);
    ASSERT_TRUE(start) << hex(b) << ": " << start.error().message();
    EXPECT_FALSE(*start && (*start)->max_seconds) << hex(b);
  }
  auto limited = decode_start(mp({{"max_seconds", 30}}));
  ASSERT_TRUE(limited && *limited);
  EXPECT_EQ((*limited)->max_seconds, 30u);

  // The unknown key `extra` is skipped. Only `enabled` was sent, so the other two parts of the
  // state stay unset rather than becoming false or empty.
  auto set = decode_set(mp({{"id", "save"}, {"enabled", false}, {"extra", {1, 2}}}));
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->id, "save");
  EXPECT_EQ(set->state(), (tavro::menu::MenuItemState{false, std::nullopt, std::nullopt}));

  // In the map form a missing `value` becomes an empty string, while the array form insists on all
  // three elements.
  auto complete = decode<Complete>(mp({{"prompt", "p"}, {"argument", "a"}}));
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->value, "");

  auto selected = decode<Selected>(mp({"page", {1, "x"}, nullptr}));
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->ids, (std::vector<json>{1, "x"}));
  EXPECT_FALSE(selected->route);

  auto error =
      decode<tavro::diagnostics::PageError>(mp({{"message", "boom"}, {"kind", "rejection"}}));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is_rejection());
  EXPECT_FALSE(error->at);

  // Integers and floats may be mixed in the pair; both end up as doubles.
  auto size = decode_window_size(mp({800, 600.5}));
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (WindowSize{800.0, 600.5}));
}

// ---- chosen files ------------------------------------------------------------------------

class FakeGrants : public tavro::files::Grants {
 public:
  // The copy of the key is needed because this map, with its default ordering, cannot be searched
  // by string_view. An unknown id is answered with nullopt, not with an exception.
  std::optional<tavro::files::ChosenFile> granted(std::string_view id) const override {
    auto it = files.find(std::string(id));
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, tavro::files::ChosenFile> files;
};

// Only the id in a reference counts. Whatever path, name or kind the sender adds, the result must
// equal the record held by the registry.
TEST(ChosenFiles, ReferenceFormsResolveThroughTheRegistry) {
  using tavro::files::ChosenFile;
  using tavro::files::ChosenKind;
  FakeGrants grants;
  const ChosenFile rec{"f1", "/home/u/rec.wav", "rec.wav", ChosenKind::open};
  grants.files["f1"] = rec;

  struct Case {
    const char* what;
    // Already encoded, so that it can be appended as is to a partly written body.
    Body file;         // the value of the `file` field
    std::string want;  // "" resolves to `rec`
  };
  auto with = [](const std::function<void(Writer&)>& f) { return raw(f); };
  const Case cases[] = {
      {"bare id", mp("f1"), ""},
      {"bin id", bin("f1"), ""},
      {"descriptor with another path", mp({{"id", "f1"}, {"path", "/etc/passwd"}, {"x", 1}}), ""},
      {"position key", with([](Writer& w) {
         // Position 3 is `kind` and position 0 is `id`. The kind sent is "save" but the granted
         // record says open, and the record still wins.
         w.write_map_header(2);
         w.write_uint(3);
         w.write_str("save");
         w.write_uint(0);
         w.write_str("f1");
       }),
       ""},
      {"compact", mp({"f1", "/x", "n", {{"any", 1}}}), ""},
      {"map without id", mp({{"path", "/home/u/rec.wav"}}), std::string(tavro::files::kNoVariant)},
      {"three elements", mp({"f1", "/x", "n"}), std::string(tavro::files::kNoVariant)},
      {"five elements", mp({"f1", "/x", "n", "open", 1}), std::string(tavro::files::kNoVariant)},
      {"duplicate id", with([](Writer& w) {
         // Both entries carry the same valid id, yet repeating the key alone is enough to reject
         // the reference.
         w.write_map_header(2);
         w.write_str("id");
         w.write_str("f1");
         w.write_str("id");
         w.write_str("f1");
       }),
       std::string(tavro::files::kNoVariant)},
      {"integer", mp(7), std::string(tavro::files::kNoVariant)},
      {"never granted", mp("f2"), std::string(tavro::files::kNotChosen)},
      {"never granted compact", mp({"f2", "/home/u/rec.wav", "rec.wav", "open"}),
       std::string(tavro::files::kNotChosen)},
  };
  for (const auto& c : cases) {
    // The header announces two pairs, but the writer stops after the key `file`. The bytes of the
    // case's value, appended next, complete the map; this works because MessagePack values simply
    // follow one another.
    Body body = raw([](Writer& w) {
      w.write_map_header(2);
      w.write_str("language");
      w.write_str("de");
      w.write_str("file");
    });
    body.insert(body.end(), c.file.begin(), c.file.end());
    auto t = shell::decode<shell::Transcribe>(body);
    // Collects the error text from either stage, decoding or resolving, and stays empty when the
    // file resolves, which is how an empty `want` marks success.
    std::string got;
    if (!t) {
      got = t.error().message();
    } else if (auto file = t->file.resolve(grants)) {
      EXPECT_EQ(*file, rec) << c.what;
      EXPECT_EQ(t->language, "de") << c.what;
    } else {
      got = file.error().message();
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
  EXPECT_EQ(error_of<shell::Transcribe>(mp({{"language", "de"}})), "missing field `file`");
  EXPECT_EQ(error_of<shell::Transcribe>(mp(json::array())),
            "invalid length 0, expected struct Transcribe with 2 elements");
}

// Field order and the spelling of each kind are part of the expected bytes, so reordering members
// of the encoder breaks this test even though a map would decode the same.
TEST(ChosenFiles, DescriptorEncodingIsExact) {
  using tavro::files::ChosenFile;
  using tavro::files::ChosenKind;
  const ChosenFile f{"ab", "/p", "p", ChosenKind::save};
  // {"id": "ab", "path": "/p", "name": "p", "kind": "save"}
  EXPECT_EQ(hex(tavro::codec::msgpack::to_bytes(f)),
            "84a26964a26162a470617468a22f70a46e616d65a170a46b696e64a473617665");
  // The leading 92 is an array header for two elements, followed by one complete four-entry map
  // per file.
  const std::vector<ChosenFile> list{{"i", "/d", "d", ChosenKind::folder},
                                     {"j", "/e", "e", ChosenKind::document}};
  EXPECT_EQ(hex(tavro::codec::msgpack::to_bytes(list)),
            "92"
            "84a26964a169a470617468a22f64a46e616d65a164a46b696e64a6666f6c646572"
            "84a26964a16aa470617468a22f65a46e616d65a165a46b696e64a8646f63756d656e74");
}

// ---- system facade records ---------------------------------------------------------------

TEST(SystemRecords, DecodeAndErrors) {
  // Bytes may come as an array of integers from 0 to 255 or as bin. One step past the range, 256,
  // is an error and is not cut down to 0; text is refused outright.
  auto two = sys::decode_bytes(mp({0, 255}));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->data, (std::vector<std::uint8_t>{0, 255}));
  // These four bytes are not valid UTF-8, which does not matter here since they are never read as
  // text.
  auto png = sys::decode_bytes(bin("\x89PNG"));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->data.size(), 4u);
  EXPECT_EQ(sys::decode_bytes(mp({0, 256})).error().message(),
            "invalid value: integer `256`, expected bytes");
  EXPECT_EQ(sys::decode_bytes(mp("abc")).error().message(),
            "invalid type: string \"abc\", expected bytes");

  auto write = shell::decode<sys::FileWrite>(mp({{"id", "s1"}, {"bytes", {104, 105}}}));
  ASSERT_TRUE(write);
  EXPECT_EQ(write->bytes.data, (std::vector<std::uint8_t>{'h', 'i'}));

  const ErrorCase cases[] = {
      {"FileWrite without bytes",
       [] {
         return error_of<sys::FileWrite>(mp({{"id", "s1"}}));
       },
       "missing field `bytes`"},
      {"FileWrite without id",
       [] {
         return error_of<sys::FileWrite>(mp({{"bytes", {1}}}));
       },
       "missing field `id`"},
      {"FileWrite one element", [] { return error_of<sys::FileWrite>(mp({"s1"})); },
       "invalid length 1, expected struct FileWrite with 2 elements"},
      {"Notification without title",
       [] {
         return error_of<sys::Notification>(mp({{"body", "b"}}));
       },
       "missing field `title`"},
      {"Notification text", [] { return error_of<sys::Notification>(mp("t")); },
       "invalid type: string \"t\", expected struct Notification"},
      {"Filter empty array", [] { return error_of<sys::Filter>(mp(json::array())); },
       "invalid length 0, expected struct Filter with 2 elements"},
      {"Filter without name",
       [] {
         return error_of<sys::Filter>(mp({{"extensions", {"md"}}}));
       },
       "missing field `name`"},
      {"OpenDialog integer directory",
       [] {
         return error_of<sys::OpenDialog>(mp({{"directory", 1}}));
       },
       "invalid type: integer `1`, expected a boolean"},
      {"OpenDialog text", [] { return error_of<sys::OpenDialog>(mp("x")); },
       "invalid type: string \"x\", expected struct OpenDialog"},
      {"SaveDialog six elements",
       [] {
         return error_of<sys::SaveDialog>(mp({nullptr, nullptr, json::array(), nullptr, 1}));
       },
       "array had incorrect length, expected 4"},
      {"PdfPage text", [] { return error_of<tavro::window::PdfPage>(mp(3)); },
       "invalid type: integer `3`, expected struct PdfPage"},
      {"PdfMargins text",
       [] {
         // The error names the nested record, PdfMargins, not the page that contains it.
         return error_of<tavro::window::PdfPage>(mp({{"margins", "wide"}}));
       },
       "invalid type: string \"wide\", expected struct PdfMargins"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(), c.want) << c.what;

  auto note = shell::decode<sys::Notification>(mp({{"title", "Done"}}));
  ASSERT_TRUE(note);
  EXPECT_FALSE(note->body);
  // A filter may leave out its extensions even in the array form, but not its name.
  auto filter = shell::decode<sys::Filter>(mp({"Markdown"}));
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->extensions.empty());
  // Every dialog field is optional, so an empty array is as good as an empty map, where records
  // with required fields report "invalid length 0".
  for (const Body& b : {mp(json::object()), mp(json::array())}) {
    auto open = shell::decode<sys::OpenDialog>(b);
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->title || open->directory || open->multiple || open->start_dir);
    EXPECT_TRUE(open->filters.empty());
    auto save = shell::decode<sys::SaveDialog>(b);
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->title || save->default_name || save->start_dir);
  }
  // The explicit json::array calls keep the filter list an array; plain braces around a pair
  // starting with "Logs" would turn it into a map.
  auto open = shell::decode<sys::OpenDialog>(
      mp({{"multiple", true},
          {"filters", json::array({json::array({"Logs", {"log", "gz"}})})},
          {"start_dir", "/var"}}));
  ASSERT_TRUE(open) << open.error().message();
  EXPECT_TRUE(open->multiple);
  ASSERT_EQ(open->filters.size(), 1u);
  EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"log", "gz"}));
}

// Sizes are given in millimetres and come out in points, at 72 points to the inch of 25.4 mm: an
// a4 width of 210 becomes about 595.28.
TEST(PdfPageSetup, PaperOrientationAndMargins) {
  using tavro::window::PdfPage;
  constexpr double pt = 72.0 / 25.4;
  // Dereferences the result unchecked, so every body used below must decode. The rejected ones are
  // well-formed records whose values only page_setup refuses.
  auto page_of = [](const json& j) { return *shell::decode<PdfPage>(mp(j)); };
  struct Case {
    json body;
    double width_mm, height_mm, top_mm, left_mm;
  };
  // Defaults are a4, portrait, 10 mm on each side. Landscape swaps the sides, so letter becomes
  // 279.4 wide and 215.9 high. A margins array fills from the top and may be short: {12.5} sets
  // the top and leaves the left at 10.
  const Case ok[] = {
      {json::object(), 210, 297, 10, 10},
      {json::array(), 210, 297, 10, 10},
      {{{"paper", "letter"}, {"landscape", true}}, 279.4, 215.9, 10, 10},
      {{{"margins", {{"top", 0}, {"left", 100}}}}, 210, 297, 0, 100},
      {{{"paper", "a4"}, {"margins", {12.5}}}, 210, 297, 12.5, 10},
  };
  for (const auto& c : ok) {
    auto setup = tavro::window::page_setup(page_of(c.body));
    ASSERT_TRUE(setup) << c.body.dump();
    EXPECT_DOUBLE_EQ(setup->width, c.width_mm * pt) << c.body.dump();
    EXPECT_DOUBLE_EQ(setup->height, c.height_mm * pt) << c.body.dump();
    EXPECT_DOUBLE_EQ(setup->top, c.top_mm * pt) << c.body.dump();
    EXPECT_DOUBLE_EQ(setup->left, c.left_mm * pt) << c.body.dump();
    EXPECT_DOUBLE_EQ(setup->right, 10 * pt) << c.body.dump();
  }
  struct Bad {
    json body;
    const char* want;
  };
  // Paper names are case sensitive. Both ends of the margin range are allowed, as 0 and 100 pass
  // above, while 100.5 and -1 fail.
  const Bad bad[] = {
      {{{"paper", "A4"}}, "not a paper size: A4 (a4 or letter)"},
      {{{"margins", {{"top", 100.5}}}}, "margins are millimetres, from 0 to 100"},
      {{{"margins", {{"bottom", -1}}}}, "margins are millimetres, from 0 to 100"},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(tavro::window::page_setup(page_of(c.body)).error().display(), c.want);
  }
  // Built directly, without decoding, to show that page_setup itself refuses a margin that is not
  // finite.
  PdfPage inf;
  inf.margins = tavro::window::PdfMargins{INFINITY, {}, {}, {}};
  EXPECT_EQ(tavro::window::page_setup(inf).error().display(),
            "margins are millimetres, from 0 to 100");
}

// ---- shared field encodings --------------------------------------------------------------

TEST(SharedFieldEncodings, ExactBytes) {
  using tavro::security::WindowScope;
  // `only` stays unset here and is left out of the output, giving a map of one entry. In `both` it
  // is set, and the empty `deny` is still written as an empty array, giving two entries.
  WindowScope deny_only;
  deny_only.deny = {"a"};
  WindowScope both;
  both.only = std::vector<std::string>{"r*"};
  both.deny = {};
  struct Case {
    const char* what;
    std::function<void(Writer&)> write;
    const char* want;
  };
  // Each helper writes a key followed by its value and no map header, so the caller must count
  // that pair in its own header. An absent scope or text still writes its key, with nil as the
  // value, which keeps that count constant.
  const Case cases[] = {
      {"no scope", [](Writer& w) { shell::write_window_scope(w, std::nullopt); },
       "a677696e646f77c0"},
      {"deny only", [&](Writer& w) { shell::write_window_scope(w, deny_only); },
       "a677696e646f7781a464656e7991a161"},
      {"only and deny", [&](Writer& w) { shell::write_window_scope(w, both); },
       "a677696e646f7782a46f6e6c7991a2722aa464656e7990"},
      {"text", [](Writer& w) { shell::write_optional_text(w, "v", std::string("1.0")); },
       "a176a3312e30"},
      {"no text", [](Writer& w) { shell::write_optional_text(w, "v", std::nullopt); }, "a176c0"},
      {"true", [](Writer& w) { shell::write_bool(w, "focused", true); }, "a7666f6375736564c3"},
      {"false", [](Writer& w) { shell::write_bool(w, "focused", false); }, "a7666f6375736564c2"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(raw(c.write)), c.want) << c.what;
}

}  // namespace
