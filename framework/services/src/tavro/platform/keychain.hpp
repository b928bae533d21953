#pragma once

// The user's keychain: password items found by a service and an account name.
//
// Four operations: open the entry of a service and an account, read its password as UTF-8 text,
// store a password (creating the item or replacing its password), and remove the item (an item
// that does not exist is no failure). Two backends: the desktop's Secret Service through
// libsecret, and an in-memory keychain for tests, whose operations can be made to fail.
//
// The process uses one keychain, `current()`: the Secret Service unless `install` put another in
// its place (tests install the in-memory one).

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavro::platform::keychain {

// Why a keychain operation failed. The display text is the one-line description the user sees
// after "could not write to the Keychain: " and its kin.
class Error {
 public:
  enum class Kind : std::uint8_t {
    NoEntry,          // no item for the service and account
    PlatformFailure,  // the secret store answered with a failure
    NoStorageAccess,  // the secret store could not be reached (no Secret Service running)
    BadEncoding,      // the stored password is not UTF-8 text
  };

  Error(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}

  static Error no_entry() { return {Kind::NoEntry}; }
  static Error platform_failure(std::string m) { return {Kind::PlatformFailure, std::move(m)}; }
  static Error no_storage_access(std::string m) { return {Kind::NoStorageAccess, std::move(m)}; }
  static Error bad_encoding() { return {Kind::BadEncoding}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The system's own message inside the description (empty for NoEntry and BadEncoding).
  [[nodiscard]] const std::string& detail() const { return detail_; }
  // "Platform secure storage failure: …", "Couldn't access platform secure storage: …",
  // "No matching entry found in secure storage" or "Data is not UTF-8 encoded".
  [[nodiscard]] std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Kind kind_;
  std::string detail_;
};

template <class T>
using Result = std::expected<T, Error>;

class Keychain;

// One item's place: a service and an account in one keychain. Cheap to copy.
class Entry {
 public:
  // The password as UTF-8 text; NoEntry when there is no item.
  [[nodiscard]] Result<std::string> password() const;
  // Creates the item or replaces its password.
  [[nodiscard]] Result<void> set_password(std::string_view password) const;
  // Removes the item; succeeds when there was none.
  [[nodiscard]] Result<void> remove() const;

  [[nodiscard]] const std::string& service() const { return service_; }
  [[nodiscard]] const std::string& account() const { return account_; }

 private:
  friend class Keychain;
  Entry(std::shared_ptr<const Keychain> owner, std::string service, std::string account)
      : owner_(std::move(owner)), service_(std::move(service)), account_(std::move(account)) {}

  std::shared_ptr<const Keychain> owner_;
  std::string service_;
  std::string account_;
};

// A keychain backend. Implementations are safe to call from any thread.
class Keychain : public std::enable_shared_from_this<Keychain> {
 public:
  virtual ~Keychain() = default;

  // The entry of a service and an account. Fails when the names cannot address an item.
  [[nodiscard]] Result<Entry> open(std::string_view service, std::string_view account) const;

 protected:
  friend class Entry;
  [[nodiscard]] virtual Result<void> check(const std::string& service,
                                           const std::string& account) const;
  [[nodiscard]] virtual Result<std::string> read(const std::string& service,
                                                 const std::string& account) const = 0;
  [[nodiscard]] virtual Result<void> store(const std::string& service, const std::string& account,
                                           std::string_view password) const = 0;
  [[nodiscard]] virtual Result<void> erase(const std::string& service,
                                           const std::string& account) const = 0;
};

// The desktop's Secret Service (gnome-keyring, KWallet's secret service, KeePassXC …) through
// libsecret. Items carry the attributes "service" and "account" and land in the default
// collection. Every call is synchronous and may block while the service answers.
std::shared_ptr<Keychain> secret_service();

// A keychain in memory, for tests. `fault` is asked before every operation; a failure it gives
// is returned instead of doing the operation.
class MemoryKeychain final : public Keychain {
 public:
  enum class Op : std::uint8_t { open, read, store, erase };
  using Fault = std::function<std::optional<Error>(Op, std::string_view account)>;

  void set_fault(Fault fault);
  // The stored passwords by (service, account), and how many stores and erases happened.
  [[nodiscard]] std::map<std::pair<std::string, std::string>, std::string> items() const;
  void put_raw(std::string service, std::string account, std::string password);
  [[nodiscard]] std::size_t writes() const;

 protected:
  Result<void> check(const std::string& service, const std::string& account) const override;
  Result<std::string> read(const std::string& service, const std::string& account) const override;
  Result<void> store(const std::string& service, const std::string& account,
                     std::string_view password) const override;
  Result<void> erase(const std::string& service, const std::string& account) const override;

 private:
  std::optional<Error> fault(Op op, const std::string& account) const;

  mutable std::mutex mutex_;
  Fault fault_;
  mutable std::map<std::pair<std::string, std::string>, std::string> items_;
  mutable std::size_t writes_ = 0;
};

// The process's keychain: the Secret Service until `install` replaces it.
std::shared_ptr<Keychain> current();
// Makes `keychain` the process's keychain; nullptr restores the Secret Service.
void install(std::shared_ptr<Keychain> keychain);

}  // namespace tavro::platform::keychain
