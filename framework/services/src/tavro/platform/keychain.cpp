/*
 * Stores, reads and removes passwords under a service and an account name, either in the desktop's
 * Secret Service or in a map in memory. An entry is opened through a keychain, which checks the
 * names first; the entry then passes each operation back to the keychain that made it and keeps
 * that keychain alive. A mutex guards the process-wide choice of keychain, and each in-memory
 * keychain has its own for its items, fault and counter. Failures from libsecret are turned into
 * this code's own error kinds before they reach a caller.
 */
#include "tavro/platform/keychain.hpp"

#include <atomic>
#include <string>

#include "tavro/platform/glib_calls.hpp"
#include "tavro/text.hpp"

namespace tavro::platform::keychain {

namespace {

// Text a secret store keeps: UTF-8 without NUL (what GLib's check of a counted string accepts).
bool store_text(std::string_view s) {
  return s.find('\0') == std::string_view::npos && text::valid_utf8(s);
}

}  // namespace

// The switch has no default, so a compiler can warn when a new kind lacks a text; the return after
// it serves values outside the enumeration.
std::string Error::display() const {
  switch (kind_) {
    case Kind::NoEntry:
      return "No matching entry found in secure storage";
    case Kind::PlatformFailure:
      return "Platform secure storage failure: " + detail_;
    case Kind::NoStorageAccess:
      return "Couldn't access platform secure storage: " + detail_;
    case Kind::BadEncoding:
      return "Data is not UTF-8 encoded";
  }
  return detail_;
}

// ---- entries -----------------------------------------------------------------------------------

Result<Entry> Keychain::open(std::string_view service, std::string_view account) const {
  // The names are copied first because check takes strings and the entry keeps them.
  // shared_from_this needs the keychain to be owned by a shared_ptr already; on one that isn't, it
  // throws std::bad_weak_ptr.
  std::string s(service);
  std::string a(account);
  if (auto ok = check(s, a); !ok) return std::unexpected(ok.error());
  return Entry(shared_from_this(), std::move(s), std::move(a));
}

Result<void> Keychain::check(const std::string& service, const std::string& account) const {
  // Attribute values travel over D-Bus as strings: they must be non-empty UTF-8 without NUL.
  for (const std::string* name : {&service, &account}) {
    if (name->empty() || !store_text(*name)) {
      return std::unexpected(Error::platform_failure("invalid service or account name"));
    }
  }
  return {};
}

Result<std::string> Entry::password() const {
  return owner_->read(service_, account_);
}

Result<void> Entry::set_password(std::string_view password) const {
  return owner_->store(service_, account_, password);
}

Result<void> Entry::remove() const {
  return owner_->erase(service_, account_);
}

// ---- Secret Service ----------------------------------------------------------------------------

namespace {

// The entry with the null name ends the attribute list. The schema is static because its address
// is handed to libsecret on every call. The attribute names here must match those passed in the
// lookup, store and clear calls.
const SecretSchema* schema() {
  // One generic schema for every service of ours; items are told apart by their attributes.
  static const SecretSchema s = {"com.tavro.GenericPassword",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

using glib_calls::Secret;

// Deleter that frees through the loaded table, since GLib's functions aren't linked. unique_ptr
// skips it for a null pointer, so the no-error case needs no test.
struct GErrorFree {
  const Secret* secret;
  void operator()(GError* e) const { secret->error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct PasswordFree {
  const Secret* secret;
  void operator()(gchar* p) const { secret->password_free(p); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

// A libsecret failure as our error: errors of the service itself are failures of the store,
// everything else (no session bus, no service on it, a D-Bus fault) means it was not reached.
Error from_gerror(const Secret& secret, const GError* e) {
  // The text is copied here because the GError is freed once the caller's ErrorPtr goes out of
  // scope.
  std::string message = e != nullptr && e->message != nullptr ? e->message : "unknown error";
  if (e != nullptr && e->domain == secret.error_get_quark()) {
    return Error::platform_failure(std::move(message));
  }
  return Error::no_storage_access(std::move(message));
}

// libsecret, loaded on first use; a library that cannot be loaded is a store not reached.
std::expected<const Secret*, Error> loaded_secret() {
  auto secret = glib_calls::secret();
  if (!secret) return std::unexpected(Error::no_storage_access(secret.error()));
  return *secret;
}

// Each operation follows the same order: get the library table, make the blocking call with a null
// GError, take ownership of whatever error it set, and only then look at the result. The trailing
// nullptr in each call ends libsecret's variable list of attribute pairs.
class SecretServiceKeychain final : public Keychain {
 protected:
  Result<std::string> read(const std::string& service, const std::string& account) const override {
    const auto secret = loaded_secret();
    if (!secret) return std::unexpected(secret.error());
    GError* raw = nullptr;
    PasswordPtr found(
        (*secret)->password_lookup_sync(schema(), nullptr, &raw, "service", service.c_str(),
                                        "account", account.c_str(), nullptr),
        PasswordFree{*secret});
    // Wrapped only after the call, since `raw` is filled in by it; wrapping earlier would capture
    // the null.
    ErrorPtr error(raw, GErrorFree{*secret});
    if (error) return std::unexpected(from_gerror(**secret, error.get()));
    // Null without an error is libsecret's way of saying that nothing matched, so it must be
    // tested after the error.
    if (!found) return std::unexpected(Error::no_entry());
    // Copied out because libsecret's own buffer is released when `found` goes out of scope.
    std::string password(found.get());
    if (!store_text(password)) return std::unexpected(Error::bad_encoding());
    return password;
  }

  Result<void> store(const std::string& service, const std::string& account,
                     std::string_view password) const override {
    // The label is only what keyring programs show: service "mail" and account "ann" give "mail
    // ann". Lookups go by the attributes.
    const std::string label = service + " " + account;
    // A string_view need not end in NUL, but libsecret expects a C string.
    const std::string value(password);
    const auto secret = loaded_secret();
    if (!secret) return std::unexpected(secret.error());
    GError* raw = nullptr;
    const gboolean ok = (*secret)->password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &raw, "service",
        service.c_str(), "account", account.c_str(), nullptr);
    ErrorPtr error(raw, GErrorFree{*secret});
    if (error) return std::unexpected(from_gerror(**secret, error.get()));
    if (!ok) return std::unexpected(Error::platform_failure("the item was not stored"));
    return {};
  }

  Result<void> erase(const std::string& service, const std::string& account) const override {
    const auto secret = loaded_secret();
    if (!secret) return std::unexpected(secret.error());
    GError* raw = nullptr;
    // FALSE without an error: there was no item, which is what removing wants.
    (*secret)->password_clear_sync(schema(), nullptr, &raw, "service", service.c_str(), "account",
                                   account.c_str(), nullptr);
    ErrorPtr error(raw, GErrorFree{*secret});
    if (error) return std::unexpected(from_gerror(**secret, error.get()));
    return {};
  }
};

std::mutex& current_mutex() {
  static std::mutex m;
  return m;
}
// Callers must hold current_mutex() while they use this reference. Null stands for the Secret
// Service.
std::shared_ptr<Keychain>& installed() {
  static std::shared_ptr<Keychain> k;
  return k;
}

}  // namespace

std::shared_ptr<Keychain> secret_service() {
  static const std::shared_ptr<Keychain> k = std::make_shared<SecretServiceKeychain>();
  return k;
}

// Returns a shared_ptr copy, so the caller's keychain stays alive even if another thread installs
// a different one right afterwards.
std::shared_ptr<Keychain> current() {
  std::lock_guard lock(current_mutex());
  return installed() ? installed() : secret_service();
}

// Entries opened earlier keep their own keychain; only later calls to current() see the new one.
void install(std::shared_ptr<Keychain> keychain) {
  std::lock_guard lock(current_mutex());
  installed() = std::move(keychain);
}

// ---- in memory ---------------------------------------------------------------------------------

void MemoryKeychain::set_fault(Fault fault) {
  std::lock_guard lock(mutex_);
  fault_ = std::move(fault);
}

std::map<std::pair<std::string, std::string>, std::string> MemoryKeychain::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

// Skips the fault, the name check and the write counter, so a test can plant bytes that aren't
// UTF-8 and see read give BadEncoding.
void MemoryKeychain::put_raw(std::string service, std::string account, std::string password) {
  std::lock_guard lock(mutex_);
  items_[{std::move(service), std::move(account)}] = std::move(password);
}

std::size_t MemoryKeychain::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

// The function is copied under the lock and called without it, so a fault may itself call items()
// or writes(); std::mutex isn't recursive and would otherwise be locked twice.
std::optional<Error> MemoryKeychain::fault(Op op, const std::string& account) const {
  Fault f;
  {
    std::lock_guard lock(mutex_);
    f = fault_;
  }
  return f ? f(op, account) : std::nullopt;
}

Result<void> MemoryKeychain::check(const std::string& service, const std::string& account) const {
  if (auto e = fault(Op::open, account)) return std::unexpected(*e);
  return Keychain::check(service, account);
}

Result<std::string> MemoryKeychain::read(const std::string& service,
                                         const std::string& account) const {
  // Asked before the lock is taken, because fault() locks the same mutex itself. The other
  // operations keep this order too.
  if (auto e = fault(Op::read, account)) return std::unexpected(*e);
  std::lock_guard lock(mutex_);
  const auto it = items_.find({service, account});
  if (it == items_.end()) return std::unexpected(Error::no_entry());
  if (!store_text(it->second)) return std::unexpected(Error::bad_encoding());
  return it->second;
}

Result<void> MemoryKeychain::store(const std::string& service, const std::string& account,
                                   std::string_view password) const {
  if (auto e = fault(Op::store, account)) return std::unexpected(*e);
  std::lock_guard lock(mutex_);
  items_[{service, account}] = std::string(password);
  ++writes_;
  return {};
}

Result<void> MemoryKeychain::erase(const std::string& service, const std::string& account) const {
  if (auto e = fault(Op::erase, account)) return std::unexpected(*e);
  std::lock_guard lock(mutex_);
  // Only a real removal counts: one store followed by two erases of the same item leaves the
  // counter at 2.
  if (items_.erase({service, account}) > 0) ++writes_;
  return {};
}

}  // namespace tavro::platform::keychain
