#include "botlogs/line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "page/dates.hpp"
#include "tavro/text.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::botlogs {

namespace {

static_assert(std::endian::native == std::endian::little, "the word scans read little-endian");

constexpr std::size_t npos = std::string_view::npos;

// Bit i set where text[at + i] is a double quote or a backslash, for the (up to) 64 bytes from
// `at`: sixteen bytes at a time where SSE2 is at hand, else one at a time.
std::uint64_t special_bits(std::string_view text, std::size_t at) {
  const std::size_t n = std::min<std::size_t>(64, text.size() - at);
  const char* data = text.data() + at;
  std::uint64_t bits = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const auto chunk = [&](const char* p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)))));
  };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) bits |= chunk(data + i) << i;
  if (i < n && text.size() >= 16) {
    // The last sixteen bytes of the text, those before `i` shifted out: no byte past the end
    // is read, and no copy stalls the load.
    const char* last = text.data() + text.size() - 16;
    bits |= (chunk(last) >> (data + i - last)) << i;
  } else if (i < n) {
    char tail[16] = {};
    std::memcpy(tail, data + i, n - i);
    bits |= chunk(tail) << i;
  }
#else
  for (std::size_t i = 0; i < n; ++i) {
    if (data[i] == '"' || data[i] == '\\') bits |= std::uint64_t{1} << i;
  }
#endif
  return bits;
}

// The text after the time stamp, read once: its first three quoted fields (a field opens at a
// double quote and closes at the next one that no backslash escapes; an unfinished field does
// not count), and where its first three double quotes are, escaped or not. The text is taken 64
// bytes at a time, as a mask of its quotes and backslashes walked bit by bit.
struct Quoted {
  std::array<std::string_view, 3> fields;
  std::size_t count = 0;
  std::array<std::size_t, 3> quotes{npos, npos, npos};
  std::size_t quotes_seen = 0;

  explicit Quoted(std::string_view text) {
    std::size_t open = npos;  // where the field being read began
    std::size_t next = 0;     // bytes before it were taken by an escape
    for (std::size_t block = 0; block < text.size(); block += 64) {
      for (std::uint64_t bits = special_bits(text, block); bits != 0; bits &= bits - 1) {
        const std::size_t pos = block + static_cast<std::size_t>(std::countr_zero(bits));
        if (pos < next) continue;
        if (text[pos] == '\\') {
          // Escapes matter inside a field only; the quote they hide still cuts the text.
          if (open != npos && pos + 1 < text.size()) {
            if (text[pos + 1] == '"') saw_quote(pos + 1);
            next = pos + 2;
          }
          continue;
        }
        saw_quote(pos);
        if (open == npos) {
          open = pos + 1;
        } else {
          fields[count++] = text.substr(open, pos - open);
          if (count == fields.size()) return;
          open = npos;
        }
      }
    }
  }

  void saw_quote(std::size_t pos) {
    if (quotes_seen < quotes.size()) quotes[quotes_seen] = pos;
    ++quotes_seen;
  }
};

// An unsigned decimal number with at most one "+" before it, fitting the type.
template <class T>
std::optional<T> read_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> read_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  auto magnitude = read_unsigned<std::uint64_t>(text);
  if (!magnitude || text.front() == '+') return std::nullopt;
  if (*magnitude > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - *magnitude)
                  : static_cast<std::int64_t>(*magnitude);
}

std::optional<unsigned> month_number(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (name.size() < 3) return std::nullopt;
  const char lower[3] = {tavro::text::ascii_lower(name[0]), tavro::text::ascii_lower(name[1]),
                         tavro::text::ascii_lower(name[2])};
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (std::memcmp(lower, kMonths[i].data(), 3) == 0) return static_cast<unsigned>(i + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<LogLine> parse_line(std::string_view line) {
  const std::size_t open = line.find('[');
  if (open == npos) return std::nullopt;
  const std::size_t close = line.find(']', open + 1);
  if (close == npos) return std::nullopt;

  LogLine out;
  out.time = line.substr(open + 1, close - open - 1);
  std::string_view before = line.substr(0, open);
  out.ip = tavro::text::next_word(before);

  // The quoted fields after the time stamp; only the first and third are used.
  const std::string_view after = line.substr(close + 1);
  const Quoted quoted(after);
  if (quoted.count == 0) return std::nullopt;

  std::string_view request = quoted.fields[0];
  if (tavro::text::next_word(request).empty()) return std::nullopt;
  const std::string_view target = tavro::text::next_word(request);
  out.path = target.empty() ? std::string_view("/") : target;

  // The status: the first word of the third piece of the text cut at every double quote.
  const std::size_t second = quoted.quotes[1];
  if (second == npos) return std::nullopt;
  const std::size_t third = quoted.quotes[2];
  std::string_view piece = after.substr(second + 1, third == npos ? npos : third - second - 1);
  const auto status = read_unsigned<std::uint16_t>(tavro::text::next_word(piece));
  if (!status) return std::nullopt;
  out.status = *status;

  if (quoted.count == 3) out.agent = quoted.fields[2];
  return out;
}

std::optional<std::int64_t> day_key(std::string_view time) {
  while (!time.empty() && time.front() == '[') time.remove_prefix(1);
  const std::size_t slash1 = time.find('/');
  if (slash1 == npos) return std::nullopt;
  const std::size_t slash2 = time.find('/', slash1 + 1);
  if (slash2 == npos) return std::nullopt;
  const std::string_view rest = time.substr(slash2 + 1);

  const auto day = read_unsigned<std::uint32_t>(tavro::text::trim_unicode(time.substr(0, slash1)));
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  const auto month = month_number(time.substr(slash1 + 1, slash2 - slash1 - 1));
  if (!month) return std::nullopt;
  const std::string_view year_piece = rest.substr(0, rest.find_first_of("/:"));
  const auto year = read_signed(tavro::text::trim_unicode(year_piece));
  if (!year || *year < 1000 || *year > 9999) return std::nullopt;
  return page::days_from_civil(*year, *month, *day);
}

std::optional<std::int64_t> DayKeys::of(std::string_view time) {
  const std::size_t colon = time.find(':');
  const std::string_view date = time.substr(0, colon);
  if (!date_.empty() && date == date_) return day_;
  day_ = day_key(time);
  const bool holds_the_day = colon != npos && std::count(date.begin(), date.end(), '/') >= 2;
  if (holds_the_day) {
    date_.assign(date);
  } else {
    date_.clear();
  }
  return day_;
}

std::string day_text(std::int64_t day) {
  const page::CivilDate date = page::civil_from_days(day);
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

}  // namespace tavro_mox::botlogs
