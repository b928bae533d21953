/*
 * Probes the addresses a page refers to and turns the answers into checks appended to its report.
 * check_resources picks the targets, spawns up to four branches (outbound links, social image,
 * canonical, organisation entity), joins them, and only then writes the checks in a fixed order.
 * Link probes share a process-wide cache behind one mutex, split by whether the audit's trust
 * covers the address. Each probe reduces a response or an error to a verdict, and the check
 * builders work from those stored verdicts without further requests. A local host outside the
 * trust is refused before a request is made.
 */
#include "audit/remote/resources.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "audit/check.hpp"
#include "tavro/rt/join_set.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/text.hpp"
#include "web/http/client.hpp"
#include "web/http/guard.hpp"
#include "web/http/status.hpp"
#include "web/intl/language.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::audit::remote {
namespace {

using Clock = std::chrono::steady_clock;

// This bound applies to each of the two maps of the cache separately.
constexpr std::size_t kLinkCacheLimit = 5000;
// Links are probed in groups of this size, so one run_checks call has at most eight checks open at
// a time.
constexpr std::size_t kBatch = 8;
constexpr std::size_t kOutboundSample = 30;
constexpr std::size_t kInsecureLimit = 20;
// The first 64 KiB are requested and sniffed; a format whose dimensions sit further in is reported
// without a size.
constexpr std::size_t kImageBytes = 65536;
// This is 8 × 1048576 bytes. The comparisons are strict, so an image of exactly this size does not
// warn.
constexpr std::int64_t kImageWarnBytes = 8388608;

// An entry answers while at most 899 whole seconds have passed since it was stored.
bool fresh(Clock::time_point stored, Clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - stored) < kCacheLifetime;
}

using LinkEntries =
    std::unordered_map<std::string, std::pair<Clock::time_point, records::LinkStatus>>;

// What any audit may be told, and apart from it what was checked under the trust of an address
// the user typed (a link on their own local server): only a check that trust's origin covers
// reads those.
struct LinkCache {
  // Guards both maps; it is held for map work only, not across a request.
  std::mutex mu;
  LinkEntries entries;
  LinkEntries trusted;
};

// The cache is allocated once and deliberately not destroyed, so a check still running while the
// process shuts down cannot touch a dead mutex or map.
LinkCache& link_cache() {
  static auto* cache = new LinkCache();
  return *cache;
}

// Returns a copy, since a reference into the map could be invalidated by another thread once the
// lock is released. A stale entry counts as absent but stays in place until store_link overwrites
// or purges it.
std::optional<records::LinkStatus> cached_link(const std::string& link, bool trusted) {
  auto& cache = link_cache();
  std::lock_guard lock(cache.mu);
  const LinkEntries& entries = trusted ? cache.trusted : cache.entries;
  auto it = entries.find(link);
  if (it == entries.end() || !fresh(it->second.first, Clock::now())) return std::nullopt;
  return it->second.second;
}

void store_link(const std::string& link, const records::LinkStatus& status, bool trusted) {
  auto& cache = link_cache();
  const auto now = Clock::now();
  std::lock_guard lock(cache.mu);
  LinkEntries& entries = trusted ? cache.trusted : cache.entries;
  // Purging happens only at the limit: stale entries go first, and if 5000 fresh ones remain the
  // whole map is emptied. That costs repeated requests later but keeps memory bounded without
  // tracking the order of use.
  if (entries.size() >= kLinkCacheLimit) {
    std::erase_if(entries, [&](const auto& entry) { return !fresh(entry.second.first, now); });
    if (entries.size() >= kLinkCacheLimit) entries.clear();
  }
  // Overwriting matters here: a plain insert would keep the stale entry and its old time, and the
  // link would be probed again on each audit.
  entries.insert_or_assign(link, std::make_pair(now, status));
}

std::string_view strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::string local_detail(std::string_view host) {
  return fmt::format(
      "{} is a local or private address, which this app only fetches when you enter it yourself",
      host);
}

// Whether the check of a link on this host is refused: a local or private host the audit's
// trust does not cover.
bool refused_as_local(const web::url::Url& url, const web::http::Trust& trust) {
  // A URL without a host is not refused here; it goes on to the client, which reports its own
  // failure.
  const std::string host = url.hostname();
  return !host.empty() && web::http::is_local_host(host) && !trust.covers(url);
}

records::LinkStatus link_status(std::string url, std::uint16_t status,
                                records::LinkVerdictWord verdict, std::string detail) {
  records::LinkStatus out;
  out.url = std::move(url);
  out.status = status;
  out.verdict = std::move(verdict);
  out.detail = std::move(detail);
  return out;
}

// One unsuitable character rejects the whole value, and callers then treat the header as absent.
// An empty value passes.
bool is_field_value_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), tavro::text::is_field_value_ascii);
}

using tavro::text::ascii_lower;

using tavro::text::ascii_upper;

// The media type of a Content-Type value: before its first ";", trimmed, lower-cased.
std::string media_type(std::optional<std::string_view> value) {
  // "Image/PNG; q=1" gives "image/png". Without a ";" find returns npos, and substr then takes the
  // whole value. An absent or rejected header gives an empty string, which image_check takes as
  // "type unknown" and not as a wrong type.
  if (!value || !is_field_value_text(*value)) return {};
  return ascii_lower(tavro::text::trim_http_tab_or_space(value->substr(0, value->find(';'))));
}

// A signed decimal integer, the whole text (one optional sign, then at least one digit).
std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (!tavro::text::is_ascii_digit(c)) return std::nullopt;
    const int digit = c - '0';
    // Negative values are built downwards from zero, because the smallest int64 has no positive
    // counterpart to negate.
    if (negative) {
      if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
      value = value * 10 - digit;
    } else {
      // The test comes before the multiplication, since signed overflow is undefined. With
      // 922337203685477580 held, a next digit of 7 still fits, while 8 lowers the bound to
      // 922337203685477579 and the text is rejected.
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
  }
  return value;
}

// The size of the whole image: the total of a Content-Range, else the stated body length.
std::int64_t stated_size(const web::http::Response& response) {
  // The range total is preferred because the body of a partial answer is only the requested slice:
  // "bytes 0-65535/9000000" gives 9000000, where the body length would say 65536.
  if (auto range = response.header("content-range"); range && is_field_value_text(*range)) {
    const auto slash = range->rfind('/');
    const std::string_view total =
        slash == std::string_view::npos ? *range : range->substr(slash + 1);
    // An unknown total, written "*", does not parse and falls through to the body length.
    if (auto value = parse_i64(total)) return *value;
  }
  if (auto length = response.content_length()) {
    // Lengths beyond int64 are clamped, so a huge stated length still reads as too large instead
    // of turning negative.
    return *length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(*length);
  }
  // Zero stands for an unstated size and so triggers no size warning.
  return 0;
}

// Going through unsigned char prevents sign extension: where char is signed, 0xFF would otherwise
// become 0xFFFFFFFF. There is no bounds check in this helper or those built on it, so callers must
// test the length first.
std::uint32_t byte_at(std::string_view b, std::size_t i) {
  return static_cast<unsigned char>(b[i]);
}
// The shift binds tighter than the "|", so the bytes 0x04 0xB0 give 1024 + 176 = 1200.
std::uint32_t be16(std::string_view b, std::size_t i) {
  return byte_at(b, i) << 8 | byte_at(b, i + 1);
}
std::uint32_t le16(std::string_view b, std::size_t i) {
  return byte_at(b, i) | byte_at(b, i + 1) << 8;
}
std::uint32_t le24(std::string_view b, std::size_t i) {
  return le16(b, i) | byte_at(b, i + 2) << 16;
}

// A PNG header can state a 32-bit value above the int32 range; clamping keeps it from becoming
// negative, which image_check would read as "no size known".
std::int32_t pixels(std::uint32_t value) {
  return static_cast<std::int32_t>(
      std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

ImageFacts facts(records::ImageFormat format, std::uint32_t width, std::uint32_t height) {
  return ImageFacts{format, pixels(width), pixels(height)};
}

// Walks the marker segments from just behind the two-byte start marker until a frame header gives
// the dimensions. If the held bytes end first, default facts are returned.
ImageFacts sniff_jpeg(std::string_view b) {
  std::size_t i = 2;
  // The bound covers the furthest read, at i + 8 for the width of a frame header. Each path
  // through the loop advances i by at least one, so it ends.
  while (i + 9 < b.size()) {
    // Outside a marker the scan moves byte by byte until it meets 0xFF again.
    if (byte_at(b, i) != 0xFF) {
      i += 1;
      continue;
    }
    const std::uint32_t m = byte_at(b, i + 1);
    // These are the start-of-frame markers. C4, C8 and CC lie in the same range but hold tables or
    // are reserved, so reading dimensions from them would give nonsense. Height precedes width in
    // the frame, hence the offsets 7 and then 5.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      return facts(records::ImageFormat::jpeg, be16(b, i + 7), be16(b, i + 5));
    }
    // These markers stand alone without a length field; reading one would jump by unrelated data.
    if (m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;
      continue;
    }
    // The length field counts itself but not the marker, hence the extra 2: a segment at 2 with
    // length 16 leads to the next marker at 20.
    i += 2 + be16(b, i + 2);
  }
  return {};
}

// Both lists keep the order of first appearance on the page, and insecure is a capped subset of
// distinct.
struct Outbound {
  std::vector<std::string> distinct;
  std::vector<std::string> insecure;
};

Outbound outbound_links(const records::PageReport& report) {
  Outbound out;
  for (const std::string& text : report.outbound) {
    auto parsed = web::url::Url::parse(text);
    // Addresses that do not parse, and schemes such as mailto, are dropped and so do not count
    // towards the total shown to the user.
    if (!parsed || !parsed->scheme().starts_with("http")) continue;
    // The fragment is not sent to a server, so "/a#x" and "/a#y" are one target and need one
    // request.
    parsed->set_hash("");
    std::string link = parsed->href();
    // A linear search keeps the page's order, which decides what lands in the sample that is
    // actually checked.
    if (std::find(out.distinct.begin(), out.distinct.end(), link) == out.distinct.end()) {
      out.distinct.push_back(std::move(link));
    }
  }
  // Plain http links are reported only for an https page. They come from all distinct links, not
  // just the sample, and the count stops at 20.
  if (report.final_url.starts_with("https://")) {
    for (const std::string& link : out.distinct) {
      if (out.insecure.size() == kInsecureLimit) break;
      if (link.starts_with("http://")) out.insecure.push_back(link);
    }
  }
  return out;
}

// The dead-link note: the status when there was one, else the detail.
std::string answer_or_detail(const records::LinkStatus& link) {
  return link.status != 0 ? fmt::format("answers {}", link.status) : link.detail;
}

constexpr CheckMeta kOutboundLinks = catalogue_entry("outbound_links");
constexpr CheckMeta kCanonicalLive = catalogue_entry("canonical_live");
constexpr CheckMeta kOgImageLive = catalogue_entry("og_image_live");

// Reports one finding by precedence: dead links, then insecure ones, then a pass. A page with both
// dead and insecure links therefore mentions only the dead ones.
records::Check outbound_check(const records::Resources& resources) {
  // With 45 distinct links and a sample of 30 this reads " (the first 30 of 45)"; it is empty when
  // the sample covers them all.
  const std::string note = resources.outbound_checked < resources.outbound_total
                               ? fmt::format(" (the first {} of {})", resources.outbound_checked,
                                             resources.outbound_total)
                               : std::string();
  if (!resources.dead.empty()) {
    std::vector<std::string> dead;
    for (const records::LinkStatus& link : resources.dead) {
      dead.push_back(fmt::format("{} ({})", link.url,
                                 link.status != 0 ? std::to_string(link.status) : link.detail));
    }
    // One or two dead links warn and three or more fail. The sentence names three at most, while
    // the leading number counts them all.
    return make(
        kOutboundLinks, dead.size() >= 3 ? Status::fail : Status::warn,
        fmt::format("{} of the outbound links checked{} {} dead: {}. A dead source weakens the "
                    "page for readers and for engines that weigh references.",
                    dead.size(), note, dead.size() == 1 ? "is" : "are", join_limited(dead, 3)));
  }
  if (!resources.insecure.empty()) {
    const std::size_t n = resources.insecure.size();
    return make(kOutboundLinks, Status::warn,
                fmt::format("{} outbound link{} use http:// on an https page: {}.", n,
                            n == 1 ? "" : "s", join_limited(resources.insecure, 3)));
  }
  // Links that could not be verified do not lower the status; they are only mentioned after the
  // passing sentence.
  const bool one_unverified = resources.unverified == 1;
  const std::string unverified =
      resources.unverified > 0
          ? fmt::format(" {} could not be verified ({} automated checks or timed out).",
                        resources.unverified, one_unverified ? "it refuses" : "they refuse")
          : std::string();
  const bool one = resources.outbound_checked == 1;
  return make(
      kOutboundLinks, Status::pass,
      fmt::format("The {} outbound link{} checked{} answer{}.{}", resources.outbound_checked,
                  one ? "" : "s", note, one ? "s" : "", unverified));
}

// The branches depend on their order: the redirect case must come before the plain ok case, which
// would also match it. What is left at the end is an unverified target, given as a note instead of
// a verdict on the page.
records::Check canonical_check(const records::LinkStatus& canonical) {
  const std::string u = ellipsize(canonical.url);
  if (canonical.verdict == records::LinkVerdict::local) {
    return make(kCanonicalLive, Status::fail,
                fmt::format("The canonical points to {}, a local or private address that search "
                            "engines can't reach — they may drop the page.",
                            u));
  }
  if (canonical.verdict == records::LinkVerdict::dead) {
    return make(kCanonicalLive, Status::fail,
                fmt::format("The canonical points to {}, which {} — search engines may drop the "
                            "page.",
                            u, answer_or_detail(canonical)));
  }
  // check_link fills final_url only when the landing address differs by more than trailing
  // slashes, so a non-empty value means a real redirect.
  if (canonical.verdict == records::LinkVerdict::ok && !canonical.final_url.empty()) {
    return make(kCanonicalLive, Status::warn,
                fmt::format("The canonical {} redirects to {}. Point it at the final URL.", u,
                            ellipsize(canonical.final_url)));
  }
  if (canonical.verdict == records::LinkVerdict::ok) {
    return make(kCanonicalLive, Status::pass,
                fmt::format("The canonical target {} answers {}.", u, canonical.status));
  }
  return note(kCanonicalLive, fmt::format("The canonical target {} could not be verified: {}.", u,
                                          canonical.detail));
}

// Goes from reachability to type, then dimensions, weight and shape, and returns at the first
// problem. Later steps rely on earlier ones: the ratio is computed only once both sides are known
// to be at least 200.
records::Check image_check(const records::ImageStatus& image, std::string_view final_url) {
  const std::string i = ellipsize(image.link.url);
  const std::string& ct = image.content_type;
  const records::LinkVerdictWord& verdict = image.link.verdict;
  auto check = [](Status status, std::string detail) {
    return make(kOgImageLive, status, std::move(detail));
  };
  auto size_text = [&] {
    return fmt::format("og:image is {:.1f} MB; most platforms give up above 5–8 MB.",
                       static_cast<double>(image.bytes) / 1048576.0);
  };
  if (verdict == records::LinkVerdict::local) {
    const bool same_site = bare_host(image.link.url) == bare_host(final_url);
    return check(Status::fail,
                 fmt::format("og:image points at {} — a local or private address.{}", i,
                             same_site ? "" : " A social platform can't reach it."));
  }
  if (verdict == records::LinkVerdict::dead) {
    return check(Status::fail, fmt::format("og:image {} {}: shares show no image.", i,
                                           answer_or_detail(image.link)));
  }
  if (verdict != records::LinkVerdict::ok) {
    return note(kOgImageLive,
                fmt::format("og:image could not be verified: {}.", image.link.detail));
  }
  // A missing type is let through, as the header alone proves nothing about the content.
  if (!ct.empty() && !ct.starts_with("image/")) {
    return check(Status::fail, fmt::format("og:image {} is served as {}, not an image.", i, ct));
  }
  if (ct == "image/avif" || ct == "image/heic" || ct == "image/svg+xml") {
    return check(Status::warn,
                 fmt::format("og:image is {}, which Facebook, LinkedIn and X don't show. "
                             "Use JPEG, PNG or WebP.",
                             ct));
  }
  // No dimensions could be read from the held bytes, so only the weight can still be judged.
  if (image.width <= 0) {
    if (image.bytes > kImageWarnBytes) return check(Status::warn, size_text());
    return check(Status::pass, fmt::format("og:image answers ({}).", ct));
  }
  // One short side is enough to fail: 1200×150 is rejected although its width is ample.
  if (image.width < 200 || image.height < 200) {
    return check(Status::fail,
                 fmt::format("og:image is {}×{} px; platforms need at least 200×200 and "
                             "show 1200×630 best.",
                             image.width, image.height));
  }
  if (image.bytes > kImageWarnBytes) return check(Status::warn, size_text());
  const double ratio = static_cast<double>(image.width) / static_cast<double>(image.height);
  // 1200×630 gives about 1.90 and passes; a square image gives 1.0 and warns.
  if (ratio < 1.5 || ratio > 2.2) {
    return check(Status::warn,
                 fmt::format("og:image is {}×{} px; link cards are 1.91:1 (1200×630), so "
                             "it will be cropped.",
                             image.width, image.height));
  }
  return check(Status::pass,
               fmt::format("og:image answers ({} {}×{} px).", ascii_upper(image.format.word()),
                           image.width, image.height));
}

// Aborts the branches of one call when the call ends, however it ends: a dropped audit stops
// the checks it started.
class AbortOnExit {
 public:
  AbortOnExit() = default;
  // Copying is disabled because a copy's destructor would abort branches that the original still
  // waits for.
  AbortOnExit(const AbortOnExit&) = delete;
  AbortOnExit& operator=(const AbortOnExit&) = delete;
  // Also runs after a normal end; in check_resources the branches have been joined by then.
  ~AbortOnExit() {
    for (const rt::AbortHandle& handle : handles_) handle.abort();
  }
  void add(rt::AbortHandle handle) { handles_.push_back(std::move(handle)); }

 private:
  std::vector<rt::AbortHandle> handles_;
};

// Runs a spawned branch to its end; an abnormal end gives nothing.
template <class T>
rt::Task<std::optional<T>> joined(rt::JoinHandle<T> handle) {
  auto result = co_await handle.join();
  if (!result) co_return std::nullopt;
  co_return std::move(*result);
}

}  // namespace

std::string ellipsize(std::string_view text) {
  constexpr std::size_t kLimit = 70;
  return tavro::text::truncate_chars(text, kLimit);
}

// Five items with a limit of 3 give "a, b, c and 2 more". Each item is shortened on its own, so
// one long address cannot push out the others.
std::string join_limited(const std::vector<std::string>& items, std::size_t limit) {
  std::string joined;
  const std::size_t shown = std::min(limit, items.size());
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) joined += ", ";
    joined += ellipsize(items[i]);
  }
  if (items.size() > limit) return fmt::format("{} and {} more", joined, items.size() - limit);
  return joined;
}

std::string bare_host(std::string_view text) {
  auto parsed = web::url::Url::parse(tavro::text::trim_unicode(text));
  if (!parsed) return {};
  std::string_view host;
  // The string is kept in a local because host is a view into it.
  std::string hostname = parsed->hostname();
  host = hostname;
  while (host.starts_with("www.")) host.remove_prefix(4);
  return ascii_lower(host);
}

// Empty text gives false, since it holds no character that is not a digit.
bool has_non_digit(std::string_view text) {
  return !std::all_of(text.begin(), text.end(), tavro::text::is_ascii_digit);
}

// Only 404 and 410 count as dead. Refusals, server errors and unfollowed redirects stay
// unverified, because a browser or a later visit may well succeed and a false "dead" would mislead
// the user.
StatusVerdict verdict_for_status(std::uint16_t status) {
  if (web::http::is_success(status)) return {records::LinkVerdict::ok, ""};
  if (status == 401 || status == 403 || status == 429) {
    return {records::LinkVerdict::unverified, "the site refuses automated checks"};
  }
  if (status == 404 || status == 410) return {records::LinkVerdict::dead, "the page is gone"};
  if (status >= 300 && status <= 399)
    return {records::LinkVerdict::unverified, "a redirect that was not followed"};
  if (status >= 500 && status <= 599)
    return {records::LinkVerdict::unverified, "the server answered with an error"};
  return {records::LinkVerdict::unverified, "an unexpected answer"};
}

// Recognises the format by its leading bytes, independent of the stated content type. Each branch
// tests the length before reading; a truncated or unknown header gives default facts.
ImageFacts sniff_image(std::string_view b) {
  constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
  if (b.size() >= 8 && b.starts_with(kPng)) {
    if (b.size() < 24) return {};
    const auto be32 = [&](std::size_t i) { return be16(b, i) << 16 | be16(b, i + 2); };
    // The header chunk comes first in a PNG, with width and height as big-endian 32-bit values at
    // bytes 16 and 20.
    return facts(records::ImageFormat::png, be32(16), be32(20));
  }
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) {
    if (b.size() < 10) return {};
    return facts(records::ImageFormat::gif, le16(b, 6), le16(b, 8));
  }
  // The furthest read below is byte 29, so this length covers all three variants. The fourth
  // letter of the chunk name, at byte 15, selects the layout.
  if (b.size() >= 31 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP"
      && b.substr(12, 3) == "VP8") {
    switch (b[15]) {
      case ' ':
        // The sizes take 14 bits; the mask removes the two scaling bits above them.
        return facts(records::ImageFormat::webp, le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
      case 'L':
        // Both sizes are stored minus one in 14 bits each, packed across byte borders. For a width
        // of 1200, byte 21 is 175 and the low six bits of byte 22 are 4: 175 + 4 × 256 + 1. The
        // height starts in the top two bits of byte 22.
        return facts(
            records::ImageFormat::webp, (byte_at(b, 21) + (byte_at(b, 22) & 0x3F) * 256) + 1,
            ((byte_at(b, 22) >> 6) + byte_at(b, 23) * 4 + (byte_at(b, 24) & 0x0F) * 1024) + 1);
      case 'X':
        // The extended layout holds the canvas size as 24-bit little-endian values, also minus
        // one.
        return facts(records::ImageFormat::webp, le24(b, 24) + 1, le24(b, 27) + 1);
      default:
        return {};
    }
  }
  if (b.size() >= 12 && byte_at(b, 0) == 0xFF && byte_at(b, 1) == 0xD8) return sniff_jpeg(b);
  return {};
}

rt::Task<records::LinkStatus> check_link(std::string link, web::http::TimeLimit limit,
                                         web::http::Trust trust) {
  auto parsed = web::url::Url::parse(link);
  // Trust is settled before the lookup because it selects the map: a result obtained under trust
  // must not reach an audit without it.
  const bool trusted = parsed && trust.covers(*parsed);
  if (auto cached = cached_link(link, trusted)) co_return std::move(*cached);
  // This answer and the local refusal below cost no request and are not stored.
  if (!parsed) co_return link_status(link, 0, records::LinkVerdict::dead, "not a valid URL");
  if (refused_as_local(*parsed, trust)) {
    co_return link_status(link, 0, records::LinkVerdict::local, local_detail(parsed->hostname()));
  }

  const auto seconds = std::chrono::seconds(limit.seconds);
  // Neither request reads a body: the transfer ends as soon as one comes.
  web::http::Request head = web::http::shared_client().head(parsed->href());
  head.timeout(seconds).deadline(limit.deadline).body_limit(0).without_decoding().trust(trust);
  auto response = co_await head.send();
  if (response) {
    const std::uint16_t first = response->status();
    // Some servers refuse HEAD while serving the page normally, so these three statuses get a
    // second try with GET. Its outcome replaces the first one, even when it is an error. Both
    // requests share the deadline, so the retry cannot extend the audit's overall limit.
    if (first == 403 || first == 405 || first == 501) {
      web::http::Request get = web::http::shared_client().get(parsed->href());
      get.timeout(seconds).deadline(limit.deadline).body_limit(0).without_decoding().trust(trust);
      response = co_await get.send();
    }
  }

  records::LinkStatus out;
  if (!response) {
    const web::http::ErrorDescription description = web::http::describe_error(response.error());
    out = link_status(link, 0, records::LinkVerdictWord(description.verdict), description.wording);
    // A cancelled check says nothing about the link.
    if (response.error().kind() == web::http::Error::Kind::cancelled) co_return out;
  } else {
    const StatusVerdict verdict = verdict_for_status(response->status());
    out = link_status(link, response->status(), verdict.verdict, std::string(verdict.detail));
    const std::string& landed = response->url().href();
    // Slashes are ignored because parsing itself adds one to a bare host, which would otherwise
    // look like a redirect.
    if (strip_trailing_slashes(landed) != strip_trailing_slashes(link)) out.final_url = landed;
  }
  // A timeout may be down to a passing delay, so it is not remembered and the next audit asks
  // again. The test relies on the exact wording from describe_error; changing that text would let
  // timeouts into the cache.
  if (out.detail != "timed out") store_link(link, out, trusted);
  co_return out;
}

// Carries the index along with the result, because the join set hands results back in order of
// completion.
rt::Task<std::pair<std::size_t, records::LinkStatus>> check_link_task(std::size_t index,
                                                                      std::string link,
                                                                      web::http::TimeLimit limit,
                                                                      web::http::Trust trust) {
  auto status = co_await check_link(std::move(link), limit, std::move(trust));
  co_return std::make_pair(index, std::move(status));
}

// Thirty links run as groups of 8, 8, 8 and 6, and a group starts only when the one before it has
// ended, so one slow link holds up the next group.
rt::Task<std::vector<records::LinkStatus>> run_checks(std::vector<std::string> links,
                                                      web::http::TimeLimit limit,
                                                      web::http::Trust trust) {
  std::vector<records::LinkStatus> out;
  if (links.empty()) co_return out;
  auto ex = co_await asio::this_coro::executor;
  for (std::size_t start = 0; start < links.size(); start += kBatch) {
    const std::size_t end = std::min(links.size(), start + kBatch);
    rt::JoinSet<std::pair<std::size_t, records::LinkStatus>> batch;
    for (std::size_t i = start; i < end; ++i) {
      auto task = check_link_task(i - start, links[i], limit, trust);
      batch.spawn(ex, std::move(task));
    }
    std::vector<std::pair<std::size_t, records::LinkStatus>> results;
    while (true) {
      auto next = co_await batch.join_next();
      if (!next) break;
      // A task that ended abnormally is dropped, so the result can be shorter than the input and
      // must not be matched to it by position.
      if (next->has_value()) results.push_back(std::move(**next));
    }
    // Restores the order of the links within the group; as groups run in sequence, the whole
    // output follows the page.
    std::sort(results.begin(), results.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& result : results) out.push_back(std::move(result.second));
  }
  co_return out;
}

// Fetches just the start of the image to learn its type, stated size and dimensions. Unlike
// check_link it neither reads nor fills the cache.
rt::Task<records::ImageStatus> check_image(std::string image_url, web::http::TimeLimit limit,
                                           web::http::Trust trust) {
  records::ImageStatus image;
  image.link = link_status(image_url, 0, records::LinkVerdict::unverified, "");
  auto parsed = web::url::Url::parse(image_url);
  if (!parsed) {
    image.link.verdict = records::LinkVerdict::dead;
    image.link.detail = "not a valid URL";
    co_return image;
  }
  if (refused_as_local(*parsed, trust)) {
    image.link.verdict = records::LinkVerdict::local;
    image.link.detail = local_detail(parsed->hostname());
    co_return image;
  }

  web::http::Request request = web::http::shared_client().get(parsed->href());
  // The range is inclusive, hence the minus one: "bytes=0-65535" asks for 65536 bytes.
  request.header("Range", fmt::format("bytes=0-{}", kImageBytes - 1));
  request.timeout(std::chrono::seconds(limit.seconds))
      .deadline(limit.deadline)
      .body_limit(kImageBytes)
      .without_decoding()
      .trust(trust);
  auto response = co_await request.send();
  if (!response) {
    const web::http::ErrorDescription description = web::http::describe_error(response.error());
    image.link.verdict = records::LinkVerdictWord(description.verdict);
    image.link.detail = description.wording;
    co_return image;
  }
  const StatusVerdict verdict = verdict_for_status(response->status());
  image.link.status = response->status();
  image.link.verdict = verdict.verdict;
  image.link.detail = std::string(verdict.detail);
  image.content_type = media_type(response->header("content-type"));
  image.bytes = stated_size(*response);
  // The body of an error answer is not the image, so sniffing it would be pointless.
  if (image.link.verdict != records::LinkVerdict::ok) co_return image;

  std::string held;
  // Stops once enough is held, at the end of the body, or on a read error. After an error the part
  // already received is still sniffed and the verdict from the status stands.
  while (held.size() < kImageBytes) {
    auto piece = co_await response->chunk();
    if (!piece || !*piece) break;
    held += **piece;
  }
  ImageFacts sniffed = sniff_image(held);
  image.format = std::move(sniffed.format);
  image.width = sniffed.width;
  image.height = sniffed.height;
  co_return image;
}

rt::Task<records::PageReport> check_resources(records::PageReport report, ResourceConfig config) {
  Outbound outbound = outbound_links(report);
  std::vector<std::string> sample(
      outbound.distinct.begin(),
      outbound.distinct.begin()
          + static_cast<std::ptrdiff_t>(std::min(kOutboundSample, outbound.distinct.size())));

  // A canonical that names the audited page itself needs no request, and no canonical check is
  // then added.
  const bool check_canonical =
      !report.canonical.empty()
      && strip_trailing_slashes(report.canonical) != strip_trailing_slashes(report.final_url);
  const std::string& og_image = report.social.og_image;
  const bool check_og = !og_image.empty();
  const bool check_org =
      !tavro::text::trim_unicode(report.entity.org_name).empty() || !report.entity.same_as.empty();

  auto ex = co_await asio::this_coro::executor;
  // Taken before the move below, which leaves the sample unusable.
  const std::size_t sample_size = sample.size();
  auto links_task = run_checks(std::move(sample), config.limit(), config.trust);
  // Each branch is registered here as soon as it is spawned, so leaving at any later wait stops
  // those already running.
  AbortOnExit branches;
  auto links_handle = rt::spawn(ex, std::move(links_task));
  branches.add(links_handle.abort_handle());
  std::optional<rt::JoinHandle<records::ImageStatus>> image_handle;
  if (check_og) {
    auto task = check_image(og_image, config.limit(), config.trust);
    image_handle.emplace(rt::spawn(ex, std::move(task)));
    branches.add(image_handle->abort_handle());
  }
  std::optional<rt::JoinHandle<records::LinkStatus>> canonical_handle;
  if (check_canonical) {
    auto task = check_link(report.canonical, config.limit(), config.trust);
    canonical_handle.emplace(rt::spawn(ex, std::move(task)));
    branches.add(canonical_handle->abort_handle());
  }
  std::optional<rt::JoinHandle<records::EntityGraph>> entity_handle;
  if (check_org) {
    auto task = check_entity(report.entity, report.final_url, config);
    entity_handle.emplace(rt::spawn(ex, std::move(task)));
    branches.add(entity_handle->abort_handle());
  }

  // All branches are spawned before this first wait, so they overlap and the total time follows
  // the slowest one rather than the sum.
  auto links_joined = co_await joined(std::move(links_handle));
  std::vector<records::LinkStatus> results =
      links_joined ? std::move(*links_joined) : std::vector<records::LinkStatus>{};
  records::Resources resources;
  resources.outbound_total = static_cast<std::int32_t>(outbound.distinct.size());
  resources.outbound_checked = static_cast<std::int32_t>(sample_size);
  for (records::LinkStatus& link : results) {
    // Local links count as unverified: they were refused without a request, so nothing is known
    // about whether they work.
    if (link.verdict == records::LinkVerdict::unverified
        || link.verdict == records::LinkVerdict::local)
      ++resources.unverified;
    // The verdict is read before the move; only dead links are kept individually, the others
    // survive as counts.
    if (link.verdict == records::LinkVerdict::dead) resources.dead.push_back(std::move(link));
  }
  resources.insecure = std::move(outbound.insecure);
  if (image_handle) {
    auto image = co_await joined(std::move(*image_handle));
    if (image) resources.og_image = std::move(*image);
  }
  if (canonical_handle) {
    auto canonical = co_await joined(std::move(*canonical_handle));
    if (canonical) resources.canonical = std::move(*canonical);
  }
  if (entity_handle) {
    auto entity = co_await joined(std::move(*entity_handle));
    if (entity) resources.entity = std::move(*entity);
  }

  // Checks are appended in this fixed order whichever branch finished first. A branch that was not
  // started or ended abnormally leaves its field empty and adds no check.
  if (resources.outbound_total >= 1) report.checks.push_back(outbound_check(resources));
  if (resources.canonical) report.checks.push_back(canonical_check(*resources.canonical));
  if (resources.og_image)
    report.checks.push_back(image_check(*resources.og_image, report.final_url));
  if (resources.entity) {
    report.checks.push_back(
        entity_check(*resources.entity, report.entity.org_url, report.final_url));
  }
  // Moved last, because the checks above read from it.
  report.resources = std::move(resources);
  co_return report;
}

// Empties both maps under one lock. A check already in flight can still store its result
// afterwards.
void detail::clear_link_cache() {
  auto& cache = link_cache();
  std::lock_guard lock(cache.mu);
  cache.entries.clear();
  cache.trusted.clear();
}

}  // namespace tavro_mox::audit::remote
