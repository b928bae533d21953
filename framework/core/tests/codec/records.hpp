/*
 * Supplies the types that codec tests read and write, with a description of each for the codec. A
 * type is paired with a constexpr describe overload whose type_t argument carries no data and just
 * selects the type. Because the overloads share the namespace of their types, argument-dependent
 * lookup can find them from inside the codec. The descriptions tie member pointers to key names
 * and mark how a missing or null field is treated, so a change to a struct usually needs a
 * matching change in its describe.
 */
#pragma once

// Small records shared by the codec tests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tavro/codec/describe.hpp"

namespace codec_test {

enum class Mode { live, index };
constexpr auto describe(tavro::codec::type_t<Mode>) {
  // No enumerator is named here, so the words go by position: "live" is the first enumerator and
  // "index" the second. Keep both lists in the same order when adding one.
  return tavro::codec::enumeration<Mode>("Mode", "live", "index");
}

// Used by Sample both as a single nested record and as the element of a list. It mixes a required
// key, name, with one that may be absent, n.
struct Inner {
  std::string name;
  std::int32_t n = 0;
  friend bool operator==(const Inner&, const Inner&) = default;
};
constexpr auto describe(tavro::codec::type_t<Inner>) {
  using namespace tavro::codec;
  // The member pointer is a template argument, so the field's type comes from the struct and is
  // not repeated here. The using directive sits inside the function to keep the codec's names out
  // of the files that include this header.
  return record<Inner>("Inner", field<&Inner::name>("name"), field<&Inner::n>("n", defaulted));
}

// Passed by address as a template argument in Sample's description, so it has to be a function
// with linkage and not a local lambda. It is inline because several test files may include this
// header.
inline std::string default_label() {
  return "none";
}

// One field of every kind.
struct Sample {
  std::string text;
  std::uint16_t code = 0;
  std::int64_t big = 0;
  bool ok = false;
  double ratio = 0;
  // Optional by its type; its description carries no option, unlike the fields from tags onward.
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::map<std::string, std::int32_t> counts;
  Inner inner;
  std::vector<Inner> items;
  Mode mode = Mode::live;
  // Starts empty in a Sample made in C++, while the default named in the description is "none".
  // The two differ, so an expected Sample for input without this key must set label itself.
  std::string label;
  // Compares member by member, ratio included, so a Sample holding NaN is not equal to its own
  // copy.
  friend bool operator==(const Sample&, const Sample&) = default;
};
constexpr auto describe(tavro::codec::type_t<Sample>) {
  using namespace tavro::codec;
  // The empty trailing comments hold the formatter to one field a line. The fields up to note have
  // no option, and those from tags to mode are defaulted, so a minimal input can leave out the
  // lists, the map, the nested record and the mode.
  return record<Sample>("Sample",                                     //
                        field<&Sample::text>("text"),                 //
                        field<&Sample::code>("code"),                 //
                        field<&Sample::big>("big"),                   //
                        field<&Sample::ok>("ok"),                     //
                        field<&Sample::ratio>("ratio"),               //
                        field<&Sample::note>("note"),                 //
                        field<&Sample::tags>("tags", defaulted),      //
                        field<&Sample::counts>("counts", defaulted),  //
                        field<&Sample::inner>("inner", defaulted),    //
                        field<&Sample::items>("items", defaulted),    //
                        field<&Sample::mode>("mode", defaulted),      //
                        field<&Sample::label>("label", default_from<&default_label>));
}

// Two required fields, as the fix conversation's turns.
struct Turn {
  // Has no default in the description, so an input lacking this key is an error and not an empty
  // role.
  std::string role;
  std::string text;
  friend bool operator==(const Turn&, const Turn&) = default;
};
constexpr auto describe(tavro::codec::type_t<Turn>) {
  using namespace tavro::codec;
  return record<Turn>("Turn", field<&Turn::role>("role"), field<&Turn::text>("text"));
}

// A field whose null reads as its default.
struct Reading {
  double value = 0;
  std::int32_t count = 0;
  friend bool operator==(const Reading&, const Reading&) = default;
};
constexpr auto describe(tavro::codec::type_t<Reading>) {
  using namespace tavro::codec;
  // The option is on value alone. The field count has none, which lets one record show null
  // handled both ways.
  return record<Reading>("Reading", field<&Reading::value>("value", null_as_default),
                         field<&Reading::count>("count"));
}

// A recursive record: nesting depth is the input's.
struct Tree {
  // A vector of the type being defined is allowed since C++17, as long as Tree is complete before
  // the vector's members are used.
  std::vector<Tree> kids;
  // Recurses through kids, so comparing two trees goes as deep in calls as the trees are nested.
  friend bool operator==(const Tree&, const Tree&) = default;
};
constexpr auto describe(tavro::codec::type_t<Tree>) {
  using namespace tavro::codec;
  // Defaulted so that a leaf can be written as an empty object; were it required, every leaf would
  // have to spell out an empty list.
  return record<Tree>("Tree", field<&Tree::kids>("kids", defaulted));
}

// Numbers of several widths, all required.
struct Nums {
  // The widths differ so that one number can fit one field and not another: 65,536 is too large
  // for code but fits score, 4,294,967,295 fits elapsed but not score, and -1 fits score but
  // neither unsigned field.
  std::uint16_t code = 0;
  std::int32_t score = 0;
  std::uint32_t elapsed = 0;
  double ratio = 0;
  friend bool operator==(const Nums&, const Nums&) = default;
};
constexpr auto describe(tavro::codec::type_t<Nums>) {
  using namespace tavro::codec;
  return record<Nums>("Nums", field<&Nums::code>("code"), field<&Nums::score>("score"),
                      field<&Nums::elapsed>("elapsed"), field<&Nums::ratio>("ratio"));
}

// The closed counterpart of Verdict: the same key and vocabulary, but a plain Mode has no place to
// keep a word outside the list.
struct Moded {
  Mode mode = Mode::live;
  friend bool operator==(const Moded&, const Moded&) = default;
};
constexpr auto describe(tavro::codec::type_t<Moded>) {
  using namespace tavro::codec;
  // No option is given, so the initializer Mode::live in the struct is not a default for a missing
  // key.
  return record<Moded>("Moded", field<&Moded::mode>("mode"));
}

// A word of the Mode vocabulary that keeps words it does not know.
struct Verdict {
  // Starts as the empty word, not as Mode::live, so a default Verdict differs from a default Moded
  // in what it holds.
  tavro::codec::OpenEnum<Mode> mode;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};
constexpr auto describe(tavro::codec::type_t<Verdict>) {
  using namespace tavro::codec;
  return record<Verdict>("Verdict", field<&Verdict::mode>("mode"));
}

// Has no operator==, so a test compares the member itself.
struct Opt {
  std::optional<std::string> v;
};
constexpr auto describe(tavro::codec::type_t<Opt>) {
  using namespace tavro::codec;
  return record<Opt>("Opt", field<&Opt::v>("v"));
}

// Eight 64-bit fields. As a MessagePack map this still fits the one-byte header, which counts up
// to 15 entries: 0x80 + 8 = 0x88.
struct Eight {
  std::int64_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;
};
constexpr auto describe(tavro::codec::type_t<Eight>) {
  using namespace tavro::codec;
  return record<Eight>("Eight", field<&Eight::a>("a"), field<&Eight::b>("b"), field<&Eight::c>("c"),
                       field<&Eight::d>("d"), field<&Eight::e>("e"), field<&Eight::f>("f"),
                       field<&Eight::g>("g"), field<&Eight::h>("h"));
}

// With 28 fields a MessagePack map is past the 15 entries of the one-byte header and needs the
// form with a two-byte count, 0x001c here.
struct Wide28 {
  std::int32_t f0 = 0;
  std::int32_t f1 = 0;
  std::int32_t f2 = 0;
  std::int32_t f3 = 0;
  std::int32_t f4 = 0;
  std::int32_t f5 = 0;
  std::int32_t f6 = 0;
  std::int32_t f7 = 0;
  std::int32_t f8 = 0;
  std::int32_t f9 = 0;
  std::int32_t f10 = 0;
  std::int32_t f11 = 0;
  std::int32_t f12 = 0;
  std::int32_t f13 = 0;
  std::int32_t f14 = 0;
  std::int32_t f15 = 0;
  std::int32_t f16 = 0;
  std::int32_t f17 = 0;
  std::int32_t f18 = 0;
  std::int32_t f19 = 0;
  std::int32_t f20 = 0;
  std::int32_t f21 = 0;
  std::int32_t f22 = 0;
  std::int32_t f23 = 0;
  std::int32_t f24 = 0;
  std::int32_t f25 = 0;
  std::int32_t f26 = 0;
  std::int32_t f27 = 0;
};
constexpr auto describe(tavro::codec::type_t<Wide28>) {
  using namespace tavro::codec;
  // Keys share prefixes: "f1" begins "f10" to "f19" and "f2" begins "f20" to "f27", so a lookup
  // has to compare whole names. Each key must name the same member as its pointer, since a swapped
  // pair would still compile, all fields being of one type.
  return record<Wide28>(
      "Wide28", field<&Wide28::f0>("f0"), field<&Wide28::f1>("f1"), field<&Wide28::f2>("f2"),
      field<&Wide28::f3>("f3"), field<&Wide28::f4>("f4"), field<&Wide28::f5>("f5"),
      field<&Wide28::f6>("f6"), field<&Wide28::f7>("f7"), field<&Wide28::f8>("f8"),
      field<&Wide28::f9>("f9"), field<&Wide28::f10>("f10"), field<&Wide28::f11>("f11"),
      field<&Wide28::f12>("f12"), field<&Wide28::f13>("f13"), field<&Wide28::f14>("f14"),
      field<&Wide28::f15>("f15"), field<&Wide28::f16>("f16"), field<&Wide28::f17>("f17"),
      field<&Wide28::f18>("f18"), field<&Wide28::f19>("f19"), field<&Wide28::f20>("f20"),
      field<&Wide28::f21>("f21"), field<&Wide28::f22>("f22"), field<&Wide28::f23>("f23"),
      field<&Wide28::f24>("f24"), field<&Wide28::f25>("f25"), field<&Wide28::f26>("f26"),
      field<&Wide28::f27>("f27"));
}

// The same pattern as Wide28 carried to 37 fields, f0 to f36, which also takes the field count
// past 32.
struct Wide37 {
  std::int32_t f0 = 0;
  std::int32_t f1 = 0;
  std::int32_t f2 = 0;
  std::int32_t f3 = 0;
  std::int32_t f4 = 0;
  std::int32_t f5 = 0;
  std::int32_t f6 = 0;
  std::int32_t f7 = 0;
  std::int32_t f8 = 0;
  std::int32_t f9 = 0;
  std::int32_t f10 = 0;
  std::int32_t f11 = 0;
  std::int32_t f12 = 0;
  std::int32_t f13 = 0;
  std::int32_t f14 = 0;
  std::int32_t f15 = 0;
  std::int32_t f16 = 0;
  std::int32_t f17 = 0;
  std::int32_t f18 = 0;
  std::int32_t f19 = 0;
  std::int32_t f20 = 0;
  std::int32_t f21 = 0;
  std::int32_t f22 = 0;
  std::int32_t f23 = 0;
  std::int32_t f24 = 0;
  std::int32_t f25 = 0;
  std::int32_t f26 = 0;
  std::int32_t f27 = 0;
  std::int32_t f28 = 0;
  std::int32_t f29 = 0;
  std::int32_t f30 = 0;
  std::int32_t f31 = 0;
  std::int32_t f32 = 0;
  std::int32_t f33 = 0;
  std::int32_t f34 = 0;
  std::int32_t f35 = 0;
  std::int32_t f36 = 0;
};
constexpr auto describe(tavro::codec::type_t<Wide37>) {
  using namespace tavro::codec;
  // The list is written by hand, so a member added to the struct needs its own entry here, with a
  // key not used before.
  return record<Wide37>(
      "Wide37", field<&Wide37::f0>("f0"), field<&Wide37::f1>("f1"), field<&Wide37::f2>("f2"),
      field<&Wide37::f3>("f3"), field<&Wide37::f4>("f4"), field<&Wide37::f5>("f5"),
      field<&Wide37::f6>("f6"), field<&Wide37::f7>("f7"), field<&Wide37::f8>("f8"),
      field<&Wide37::f9>("f9"), field<&Wide37::f10>("f10"), field<&Wide37::f11>("f11"),
      field<&Wide37::f12>("f12"), field<&Wide37::f13>("f13"), field<&Wide37::f14>("f14"),
      field<&Wide37::f15>("f15"), field<&Wide37::f16>("f16"), field<&Wide37::f17>("f17"),
      field<&Wide37::f18>("f18"), field<&Wide37::f19>("f19"), field<&Wide37::f20>("f20"),
      field<&Wide37::f21>("f21"), field<&Wide37::f22>("f22"), field<&Wide37::f23>("f23"),
      field<&Wide37::f24>("f24"), field<&Wide37::f25>("f25"), field<&Wide37::f26>("f26"),
      field<&Wide37::f27>("f27"), field<&Wide37::f28>("f28"), field<&Wide37::f29>("f29"),
      field<&Wide37::f30>("f30"), field<&Wide37::f31>("f31"), field<&Wide37::f32>("f32"),
      field<&Wide37::f33>("f33"), field<&Wide37::f34>("f34"), field<&Wide37::f35>("f35"),
      field<&Wide37::f36>("f36"));
}

}  // namespace codec_test
