/*
 * Turns bytes in a web encoding into UTF-8 and resolves encoding labels to `Encoding` values.
 * `decode` looks for a byte order mark and hands the remaining bytes to `decode_without_bom`,
 * which picks a route by encoding: the UTF-8 helper, the UTF-16 loop, a fixed rule, a 256-entry
 * byte table, or a streaming ICU conversion for the multi-byte legacy encodings. Names, labels and
 * the cached byte tables are all indexed by the numeric value of `Encoding`, so the enum's order
 * is part of the logic here. The label map and the byte tables are built on first use, behind
 * thread-safe initialisation, and are then only read.
 */
#include "web/http/encoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "tavro/codec/format.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::web::http {
namespace {

using tavro::codec::append_utf8;

// One row of the table: the standard's name and the labels that select it. Both hold views of
// string literals, so a row owns no text.
struct Entry {
  std::string_view name;
  std::initializer_list<std::string_view> labels;
};

// The Encoding Standard's table of encodings and their labels, in the order of `Encoding`.
const std::array<Entry, kEncodingCount>& table() {
  // Row position is the enum value: `encoding_name` indexes by it and `label_map` casts it back,
  // so a row and its enumerator must move together. An extra row fails to compile, but a missing
  // one would leave an empty entry at the end. Labels are written in lower case because lookups
  // lower the query first.
  static const std::array<Entry, kEncodingCount> entries{{
      {"UTF-8",
       {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
        "iso_8859-2:1987", "l2", "latin2"}},
      {"ISO-8859-3",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
        "iso_8859-3:1988", "l3", "latin3"}},
      {"ISO-8859-4",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
        "iso_8859-4:1988", "l4", "latin4"}},
      {"ISO-8859-5",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
        "iso_8859-5", "iso_8859-5:1988"}},
      {"ISO-8859-6",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
        "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
        "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
        "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
        "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10",
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15",
       {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {"ISO-8859-16", {"iso-8859-16"}},
      {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", {"koi8-ru", "koi8-u"}},
      {"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874",
       {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
        "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
        "us-ascii", "windows-1252", "x-cp1252"}},
      {"windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
        "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
        "iso-ir-58", "x-gbk"}},
      {"gb18030", {"gb18030"}},
      {"Big5", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j",
        "x-sjis"}},
      {"EUC-KR",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
        "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
      {"replacement",
       {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr",
        "replacement"}},
      {"UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE",
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", {"x-user-defined"}},
  }};
  return entries;
}

// Inverts the table into label → encoding for constant-time lookup. The map is allocated once and
// not freed, so it stays usable while other statics are destroyed at exit; its keys point at the
// table's literals.
const std::unordered_map<std::string_view, Encoding>& label_map() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string_view, Encoding>();
    const auto& entries = table();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // `emplace` keeps the first entry, so a label listed under two encodings would go to the
      // earlier row.
      for (std::string_view label : entries[i].labels) m->emplace(label, static_cast<Encoding>(i));
    }
    return m;
  }();
  return *map;
}

using tavro::text::is_ascii_whitespace;

constexpr char32_t kReplacement = 0xFFFD;
// Lies above U+10FFFF, so it cannot be confused with a real code point; zero would not do, since
// byte 0x00 maps to U+0000.
constexpr char32_t kUnmapped = 0xFFFFFFFF;

// Reads two bytes at a time and holds a lead surrogate in `lead` until the next unit shows whether
// it is paired. For example, big-endian D8 3D DE 00 gives lead 0xD83D and trail 0xDE00, so 0x10000
// + (0x3D << 10) + 0x200 = U+1F600.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  char32_t lead = 0;
  std::size_t i = 0;
  // Testing `i + 1` rather than `size() - 1` avoids unsigned wraparound on empty input, and leaves
  // `i` on the last byte when the length is odd.
  for (; i + 1 < bytes.size(); i += 2) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    char32_t unit = big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    // Zero can mean "no lead held" because a stored lead lies in 0xD800–0xDBFF.
    if (lead != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        lead = 0;
        continue;
      }
      // An unpaired lead surrogate; the unit after it is read afresh.
      append_utf8(out, kReplacement);
      lead = 0;
    }
    // Also reached by the unit that broke a pair, which may itself be a lead: D800 D800 DC00
    // yields U+FFFD and then U+10000.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // A dangling lead surrogate or odd byte at the end is one error.
  if (lead != 0 || i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

// ISO-8859-16 is missing from ICU's data; its upper half per the standard's index.
constexpr std::array<char16_t, 96> kIso885916High{
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// The ICU converter behind each legacy encoding; empty for those decoded here.
const char* icu_name(Encoding e) {
  // ISO-8859-16 falls to the default too, although it is a single-byte encoding; `build_table`
  // handles it before asking for a converter.
  switch (e) {
    case Encoding::ibm866:
      return "IBM866";
    case Encoding::iso_8859_2:
      return "ISO-8859-2";
    case Encoding::iso_8859_3:
      return "ISO-8859-3";
    case Encoding::iso_8859_4:
      return "ISO-8859-4";
    case Encoding::iso_8859_5:
      return "ISO-8859-5";
    case Encoding::iso_8859_6:
      return "ISO-8859-6";
    case Encoding::iso_8859_7:
      return "ISO-8859-7";
    case Encoding::iso_8859_8:
    // The two variants map bytes alike and differ only in visual or logical text order, which
    // decoding does not touch.
    case Encoding::iso_8859_8_i:
      return "ISO-8859-8";
    case Encoding::iso_8859_10:
      return "ISO-8859-10";
    case Encoding::iso_8859_13:
      return "ISO-8859-13";
    case Encoding::iso_8859_14:
      return "ISO-8859-14";
    case Encoding::iso_8859_15:
      return "ISO-8859-15";
    case Encoding::koi8_r:
      return "KOI8-R";
    case Encoding::koi8_u:
      return "KOI8-U";
    case Encoding::macintosh:
      return "macintosh";
    case Encoding::windows_874:
      return "windows-874";
    case Encoding::windows_1250:
      return "windows-1250";
    case Encoding::windows_1251:
      return "windows-1251";
    case Encoding::windows_1252:
      return "windows-1252";
    case Encoding::windows_1253:
      return "windows-1253";
    case Encoding::windows_1254:
      return "windows-1254";
    case Encoding::windows_1255:
      return "windows-1255";
    case Encoding::windows_1256:
      return "windows-1256";
    case Encoding::windows_1257:
      return "windows-1257";
    case Encoding::windows_1258:
      return "windows-1258";
    case Encoding::x_mac_cyrillic:
      return "x-mac-cyrillic";
    // The standard's GBK decoder is its gb18030 decoder.
    case Encoding::gbk:
    case Encoding::gb18030:
      return "gb18030";
    case Encoding::big5:
      return "Big5-HKSCS";
    case Encoding::euc_jp:
      return "EUC-JP";
    case Encoding::iso_2022_jp:
      return "ISO-2022-JP";
    case Encoding::shift_jis:
      return "windows-31j";
    // windows-949 is a superset of EUC-KR, so the plain EUC-KR labels decode through it as well.
    case Encoding::euc_kr:
      return "windows-949";
    default:
      return nullptr;
  }
}

// A range test on the enum: it holds as long as the single-byte encodings stay contiguous from
// `ibm866` to `x_mac_cyrillic`.
bool is_single_byte(Encoding e) {
  return (e >= Encoding::ibm866 && e <= Encoding::x_mac_cyrillic);
}

// Also depends on enum order; `macintosh` and `x_mac_cyrillic` sit just outside the range and so
// do not get the C1 gap filling.
bool is_windows_single_byte(Encoding e) {
  return e >= Encoding::windows_874 && e <= Encoding::windows_1258;
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Gives null both when the encoding has no ICU name and when ICU cannot open the converter, so
// callers need a fallback for either case.
Converter open_converter(Encoding e) {
  const char* name = icu_name(e);
  if (name == nullptr) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

using ByteTable = std::array<char32_t, 256>;

// One table per single-byte encoding, read once from ICU: byte → code point or kUnmapped.
ByteTable build_table(Encoding e) {
  ByteTable t{};
  for (int b = 0; b < 0x80; ++b) t[b] = static_cast<char32_t>(b);
  for (int b = 0x80; b < 0x100; ++b) t[b] = kUnmapped;
  // The upper-half array starts at byte 0xA0, so byte 0xA4 reads index 4, U+20AC; bytes 0x80–0x9F
  // map to the C1 controls of the same value.
  if (e == Encoding::iso_8859_16) {
    for (int b = 0x80; b < 0xA0; ++b) t[b] = static_cast<char32_t>(b);
    for (int b = 0xA0; b < 0x100; ++b) t[b] = kIso885916High[b - 0xA0];
    return t;
  }
  Converter converter = open_converter(e);
  if (converter) {
    UErrorCode status = U_ZERO_ERROR;
    // With the stop callback an unmapped byte is reported as a failure. ICU's default would
    // substitute a character, and the gap could no longer be told from a real mapping.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    for (int b = 0x80; b < 0x100; ++b) {
      // Clears what a failed byte left in the converter, so each byte is converted on its own.
      ucnv_reset(converter.get());
      char in = static_cast<char>(b);
      UChar out[4];
      // ICU functions return at once when handed a failure status, so one unmapped byte would
      // otherwise stop the rest from being read.
      status = U_ZERO_ERROR;
      int32_t n = ucnv_toUChars(converter.get(), out, 4, &in, 1, &status);
      if (U_SUCCESS(status) && n == 1) t[b] = out[0];
    }
  }
  // The standard's windows-* indexes give every C1 byte a code point: a gap is the C1 control.
  if (is_windows_single_byte(e)) {
    // Fills gaps only: a byte ICU did map, such as 0x80 to the euro sign in windows-1252, keeps
    // its value. Gaps from 0xA0 up stay unmapped and decode to U+FFFD.
    for (int b = 0x80; b < 0xA0; ++b) {
      if (t[b] == kUnmapped) t[b] = static_cast<char32_t>(b);
    }
  }
  return t;
}

// Builds the table on the first request for that encoding and returns a reference that stays valid
// for the life of the process. Each encoding has its own flag, so threads wait only for the table
// they share. `e` should satisfy `is_single_byte`, as the caller checks.
const ByteTable& single_byte_table(Encoding e) {
  static std::array<std::once_flag, kEncodingCount> once;
  static std::array<ByteTable, kEncodingCount> tables;
  auto index = static_cast<std::size_t>(e);
  std::call_once(once[index], [&] { tables[index] = build_table(e); });
  return tables[index];
}

// Handed to ICU as a raw pointer, so it has to stay alive while the converter is converting.
struct CallbackContext {
  bool gb18030 = false;
};

// Every malformed or unmapped sequence becomes one U+FFFD (ICU's own substitute may be U+001A).
// In gb18030 the single byte 0x80 is the euro sign.
void replace_callback(const void* context, UConverterToUnicodeArgs* args, const char* code_units,
                      int32_t length, UConverterCallbackReason reason, UErrorCode* status) {
  // Higher reasons are reset, close and clone notices, not bad input. Returning before `context`
  // is read matters: in `decode_icu` the context is declared after the converter and is destroyed
  // first, so the notice sent on closing arrives when it is already gone.
  if (reason > UCNV_IRREGULAR) return;
  const auto* ctx = static_cast<const CallbackContext*>(context);
  UChar sub = 0xFFFD;
  if (ctx->gb18030 && length == 1 && static_cast<unsigned char>(code_units[0]) == 0x80)
    sub = 0x20AC;
  *status = U_ZERO_ERROR;
  // Writing through ICU's helper rather than into the target directly lets ICU keep the unit for
  // the next call if the buffer is full. The status cleared just before is what lets conversion go
  // on past the bad sequence.
  ucnv_cbToUWriteUChars(args, &sub, 1, 0, status);
}

// Converts in chunks of up to 4096 UTF-16 units and re-encodes each as UTF-8. A converter carries
// state between bytes, so every call opens its own and concurrent calls share none.
std::string decode_icu(std::string_view bytes, Encoding e) {
  Converter converter = open_converter(e);
  // Without a converter the bytes are read as UTF-8, so the caller still gets text rather than an
  // error.
  if (!converter) return tavro::text::utf8_lossy(bytes);
  CallbackContext ctx{.gb18030 = e == Encoding::gbk || e == Encoding::gb18030};
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter.get(), replace_callback, &ctx, nullptr, nullptr, &status);
  std::string out;
  out.reserve(bytes.size() * 2);
  std::array<UChar, 4096> buffer;
  const char* source = bytes.data();
  const char* source_end = bytes.data() + bytes.size();
  // Lives outside the chunk loop so that a surrogate pair split across two buffers is still
  // joined.
  char32_t pending_lead = 0;
  auto emit = [&](const UChar* begin, const UChar* end) {
    for (const UChar* p = begin; p != end; ++p) {
      char32_t unit = *p;
      if (pending_lead != 0) {
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((pending_lead - 0xD800) << 10) + (unit - 0xDC00));
          pending_lead = 0;
          continue;
        }
        append_utf8(out, kReplacement);
        pending_lead = 0;
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        pending_lead = unit;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, kReplacement);
      } else {
        append_utf8(out, unit);
      }
    }
  };
  // ICU advances `source` itself, so each round resumes where the last one stopped. The flush flag
  // can be true every time because the whole input is already present; a sequence cut off at the
  // end is then reported instead of being held back.
  while (true) {
    UChar* target = buffer.data();
    status = U_ZERO_ERROR;
    ucnv_toUnicode(converter.get(), &target, buffer.data() + buffer.size(), &source, source_end,
                   nullptr, true, &status);
    // Emits before looking at the status, since a full buffer holds valid output that the next
    // round overwrites.
    emit(buffer.data(), target);
    // Overflow means more output is waiting. Any other status ends the loop, and what was decoded
    // so far is kept.
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    break;
  }
  if (pending_lead != 0) append_utf8(out, kReplacement);
  return out;
}

}  // namespace

// Trims and lowers the label before the lookup, so " Latin1 " finds "latin1" and gives
// windows-1252.
std::optional<Encoding> encoding_for_label(std::string_view label) {
  label = tavro::text::trim_ascii(label);
  // The longest label in the table has 19 characters, so the limit rejects no known label and
  // spares copying an overlong one.
  if (label.empty() || label.size() > 32) return std::nullopt;
  const std::string lower = tavro::text::ascii_lower(label);
  const auto& map = label_map();
  auto it = map.find(lower);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// The view refers to a string literal and does not expire. The value is used as an index
// unchecked, so it must be a real enumerator.
std::string_view encoding_name(Encoding encoding) {
  return table()[static_cast<std::size_t>(encoding)].name;
}

// The three marks differ in their first byte, so the order of the tests is free. Input shorter
// than a mark does not match it.
std::optional<Bom> sniff_bom(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return Bom{Encoding::utf8, 3};
  if (bytes.starts_with("\xFE\xFF")) return Bom{Encoding::utf16be, 2};
  if (bytes.starts_with("\xFF\xFE")) return Bom{Encoding::utf16le, 2};
  return std::nullopt;
}

// The mark wins over any fallback, even `replacement`. Only one mark is removed: a second one in
// UTF-16 input is decoded as U+FEFF.
std::string decode(std::string_view bytes, Encoding fallback) {
  if (auto bom = sniff_bom(bytes))
    return decode_without_bom(bytes.substr(bom->length), bom->encoding);
  return decode_without_bom(bytes, fallback);
}

std::string decode_without_bom(std::string_view bytes, Encoding encoding) {
  switch (encoding) {
    case Encoding::utf8:
      return tavro::text::utf8_lossy(bytes);
    case Encoding::utf16be:
      return decode_utf16(bytes, true);
    case Encoding::utf16le:
      return decode_utf16(bytes, false);
    // Any non-empty input collapses to a single U+FFFD, whatever its length, so none of the
    // content comes through.
    case Encoding::replacement:
      return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    case Encoding::x_user_defined: {
      std::string out;
      out.reserve(bytes.size());
      for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        // Upper bytes go to the private use area: 0x80 becomes U+F780 and 0xFF becomes U+F7FF, so
        // each byte can be recovered from the text.
        append_utf8(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
      }
      return out;
    }
    default:
      break;
  }
  // Must come after the switch and before ICU: ISO-8859-16 has no ICU name here and would
  // otherwise be read as UTF-8.
  if (is_single_byte(encoding)) {
    const ByteTable& t = single_byte_table(encoding);
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
      // The unsigned cast keeps bytes from 0x80 up from becoming negative indexes where `char` is
      // signed.
      char32_t cp = t[static_cast<unsigned char>(c)];
      append_utf8(out, cp == kUnmapped ? kReplacement : cp);
    }
    return out;
  }
  // What remains is the run from `gbk` to `euc_kr`, where a character can take several bytes and a
  // byte table is not enough.
  return decode_icu(bytes, encoding);
}

}  // namespace tavro_mox::web::http
