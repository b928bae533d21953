/*
 * Public methods take the mutex, directly or through get_raw, and work on Inner, whose helpers
 * expect it to be held already. Lookups that need an unexpired entry go through `live`; writes go
 * through `insert`, which keeps the byte total and the use counter in step and evicts when a limit
 * is passed. Values are encoded before the lock in put and add, while the counters read, add and
 * store under one lock so that no count is lost.
 */
#include "tavro/cache.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <limits>

#include "tavro/codec/json_value.hpp"

namespace tavro::cache {

namespace {

// The static is initialised once, even with several threads, and must stay fixed afterwards:
// another key would make stored entries unfindable.
const std::array<unsigned char, crypto_shorthash_KEYBYTES>& hash_key() {
  static const auto key = [] {
    std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
    if (sodium_init() < 0) std::abort();
    crypto_shorthash_keygen(k.data());
    return k;
  }();
  return key;
}

// now + d, saturated at the clock's end.
template <class TimePoint>
TimePoint saturating_add(TimePoint now, Ttl d) {
  // Compares against the room left because computing now + d first could overflow. With 10 ns of
  // room, a d of 10 ns or more gives the clock's end.
  const auto room = TimePoint::max() - now;
  if (std::chrono::duration_cast<Ttl>(room) <= d) return TimePoint::max();
  return now + std::chrono::duration_cast<typename TimePoint::duration>(d);
}

std::uint64_t footprint(std::string_view key, const Bytes& value) {
  return key.size() + value.size();
}

}  // namespace

Ttl ttl_seconds(std::uint64_t seconds) {
  // Whole seconds that fit in Ttl: 9223372036. Anything below converts to nanoseconds without
  // overflow.
  constexpr auto most = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(Ttl::max()).count());
  if (seconds >= most) return Ttl::max();
  return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

std::size_t SeededHash::operator()(std::string_view key) const noexcept {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                   hash_key().data());
  std::size_t h = 0;
  static_assert(sizeof h <= sizeof out);
  std::memcpy(&h, out, sizeof h);
  return h;
}

// Copies of a Cache share this Inner, and with it the entries, limits and mutex.
Cache::Cache(Limits limits, Clocks clocks) : inner_(std::make_shared<Inner>()) {
  (void)hash_key();  // draw the key before any lookup happens under the lock
  inner_->limits = limits;
  inner_->clocks = std::move(clocks);
}

bool Cache::Inner::expired(const Entry& e) const {
  if (!e.expiry) return false;
  // Reaching a deadline counts as expired, so a zero time-to-live is over at the next check.
  // Setting the wall clock forward can expire an entry early; setting it back cannot extend it
  // past the uptime deadline.
  return clocks.uptime() >= e.expiry->uptime || clocks.wall() >= e.expiry->wall;
}

std::optional<Deadlines> Cache::Inner::deadlines_after(std::optional<Ttl> ttl) const {
  if (!ttl) return std::nullopt;
  return Deadlines{saturating_add(clocks.uptime(), *ttl), saturating_add(clocks.wall(), *ttl)};
}

void Cache::Inner::remove(decltype(entries)::iterator it) {
  // Measured before the erase, which destroys the key and value and invalidates `it`.
  const std::uint64_t size = footprint(it->first, it->second.value);
  bytes = bytes >= size ? bytes - size : 0;
  entries.erase(it);
}

void Cache::Inner::insert(std::string key, Bytes value, std::optional<Deadlines> expiry) {
  // The old entry goes first so its bytes are subtracted: replacing a 3-byte value under a 2-byte
  // key with 5 bytes takes its share from 5 to 0 to 7.
  if (auto it = entries.find(key); it != entries.end()) remove(it);
  // Must come before the next line, which moves the key and value away.
  bytes += footprint(key, value);
  entries.insert_or_assign(std::move(key), Entry{std::move(value), expiry, ++uses});
  if (entries.size() <= limits.max_entries && bytes <= limits.max_bytes) return;
  for (auto it = entries.begin(); it != entries.end();) {
    // Taken before a possible remove, which would leave `it` unusable for stepping on.
    auto next = std::next(it);
    if (expired(it->second)) remove(it);
    it = next;
  }
  // Each eviction scans all entries for the smallest last_use. The new entry has the largest, so
  // it goes last, but a value that alone exceeds max_bytes empties the cache and is then removed
  // too.
  while (!entries.empty() && (entries.size() > limits.max_entries || bytes > limits.max_bytes)) {
    auto oldest = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    }
    remove(oldest);
  }
}

// The pointer is good only under the lock and until the entry is removed or replaced. Finding an
// entry here does not count as a use; get_raw does that itself.
Entry* Cache::Inner::live(std::string_view key) {
  const auto it = entries.find(key);
  if (it == entries.end()) return nullptr;
  if (expired(it->second)) {
    remove(it);
    return nullptr;
  }
  return &it->second;
}

std::int64_t Cache::Inner::counter(std::string_view key) {
  const Entry* e = live(key);
  if (e == nullptr) return 0;
  const auto value = codec::msgpack::decode_json(e->value);
  if (!value) return 0;
  // Tested first because is_number_integer also holds for unsigned numbers; one above the signed
  // maximum counts as 0.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return 0;
}

std::optional<Bytes> Cache::get_raw(std::string_view key) const {
  const std::lock_guard lock(inner_->mutex);
  Entry* e = inner_->live(key);
  if (e == nullptr) return std::nullopt;
  e->last_use = ++inner_->uses;
  return e->value;
}

std::optional<nlohmann::json> Cache::get(std::string_view key) const {
  auto raw = get_raw(key);
  // Empty bytes mark a value that could not be encoded, so they read as no value. Decoding works
  // on a copy, outside the lock.
  if (!raw || raw->empty()) return std::nullopt;
  return codec::msgpack::decode_json(*raw);
}

bool Cache::has(std::string_view key) const {
  return get(key).has_value();
}

void Cache::put(std::string key, const nlohmann::json& value, std::optional<Ttl> ttl) {
  Bytes encoded = codec::msgpack::encode_json(value);
  const std::lock_guard lock(inner_->mutex);
  inner_->insert(std::move(key), std::move(encoded), inner_->deadlines_after(ttl));
}

bool Cache::add(std::string key, const nlohmann::json& value, std::optional<Ttl> ttl) {
  Bytes encoded = codec::msgpack::encode_json(value);
  const std::lock_guard lock(inner_->mutex);
  // Check and insert share one lock, so of two concurrent adds for a free key only one stores.
  if (inner_->live(key) != nullptr) return false;
  inner_->insert(std::move(key), std::move(encoded), inner_->deadlines_after(ttl));
  return true;
}

bool Cache::forget(std::string_view key) {
  const std::lock_guard lock(inner_->mutex);
  const auto it = inner_->entries.find(key);
  if (it == inner_->entries.end()) return false;
  inner_->remove(it);
  return true;
}

void Cache::flush() {
  const std::lock_guard lock(inner_->mutex);
  inner_->entries.clear();
  inner_->bytes = 0;
}

std::int64_t Cache::increment(std::string key, std::int64_t amount) {
  const std::lock_guard lock(inner_->mutex);
  const std::int64_t current = inner_->counter(key);
  const Entry* e = inner_->live(key);
  // Copied out because insert removes the entry `e` points to.
  const auto expiry = e != nullptr ? e->expiry : std::nullopt;
  // Added as unsigned, since signed overflow is undefined: the largest value plus 1 becomes the
  // smallest.
  const auto next = static_cast<std::int64_t>(static_cast<std::uint64_t>(current)
                                              + static_cast<std::uint64_t>(amount));
  inner_->insert(std::move(key), codec::msgpack::encode_json(next), expiry);
  return next;
}

bool Cache::increment_if_below(std::string key, std::int64_t ceiling, std::optional<Ttl> ttl) {
  const std::lock_guard lock(inner_->mutex);
  const std::int64_t current = inner_->counter(key);
  // A refusal leaves the entry and its deadlines alone. With a ceiling of 3 and 60 s, calls at 0,
  // 10 and 20 s count, one at 30 s is refused, and one at 60 s starts again at 1.
  if (current >= ceiling) return false;
  const Entry* e = inner_->live(key);
  const auto expiry = e != nullptr ? e->expiry : inner_->deadlines_after(ttl);
  // Cannot overflow, as `current` is below `ceiling` here.
  inner_->insert(std::move(key), codec::msgpack::encode_json(current + 1), expiry);
  return true;
}

// Includes expired entries that nothing has removed yet.
std::size_t Cache::len() const {
  const std::lock_guard lock(inner_->mutex);
  return inner_->entries.size();
}

std::uint64_t Cache::bytes() const {
  const std::lock_guard lock(inner_->mutex);
  return inner_->bytes;
}

void CacheProvider::register_services(Container& container) {
  container.bind(std::make_shared<Cache>());
}

}  // namespace tavro::cache
