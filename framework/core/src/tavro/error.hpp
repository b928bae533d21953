#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavro/app/problems.hpp"

namespace tavro::error {

// The one error type that crosses the framework's boundaries: what a command handler returns,
// what dispatch and agent calls return and what App::run hands back to main. Its display text is
// the sentence the page, an agent or the console shows.
class Error {
 public:
  enum class Variant { Decode, Encode, UnknownCommand, Command, Kind, Codegen, Io, Problems };

  static Error decode(std::string message) { return {Variant::Decode, std::move(message)}; }
  static Error encode(std::string message) { return {Variant::Encode, std::move(message)}; }
  static Error unknown_command(std::string name) {
    return {Variant::UnknownCommand, std::move(name)};
  }
  static Error command(std::string message) { return {Variant::Command, std::move(message)}; }
  // `kind` is a short kebab-case word known at compile time ("denied", "forbidden", …).
  static Error kind(const char* kind, std::string message) {
    Error e{Variant::Kind, std::move(message)};
    e.kind_ = kind;
    return e;
  }
  static Error codegen(std::string message) { return {Variant::Codegen, std::move(message)}; }
  static Error io(std::string message) { return {Variant::Io, std::move(message)}; }
  static Error problems(app::Problems problems) { return Error{std::move(problems)}; }

  // Conversions from the MessagePack decoder's and encoder's errors: they keep the error's
  // display text. Any error type with display() or message() fits.
  template <class E>
  static Error from_decode(const E& e) {
    return decode(text_of(e));
  }
  template <class E>
  static Error from_encode(const E& e) {
    return encode(text_of(e));
  }

  [[nodiscard]] Variant variant() const { return variant_; }
  // The payload text (the message, name or I/O text) without the variant's wording.
  [[nodiscard]] const std::string& payload() const { return text_; }
  // The kind word of a Kind error; empty for the other variants.
  [[nodiscard]] std::string_view kind_word() const { return kind_ ? kind_ : ""; }
  [[nodiscard]] const app::Problems* problem_report() const {
    return std::get_if<app::Problems>(&problems_);
  }

  [[nodiscard]] std::string display() const;
  // Variant name and payload in Rust-style debug quoting: `Decode("…")`,
  // `Kind { kind: "denied", message: "…" }`; Problems shows its readable report alone.
  [[nodiscard]] std::string debug() const;

  // The x-tavro-error-kind a page receives for this error: the Kind's word; "validation" when the
  // display text is a non-empty JSON object (a bag of field errors); else "command".
  [[nodiscard]] std::string_view page_kind() const;

  friend bool operator==(const Error& a, const Error& b) {
    return a.variant_ == b.variant_ && a.text_ == b.text_ && a.kind_word() == b.kind_word()
           && a.problems_ == b.problems_;
  }

 private:
  Error(Variant v, std::string text) : variant_(v), text_(std::move(text)) {}
  explicit Error(app::Problems p) : variant_(Variant::Problems), problems_(std::move(p)) {}

  template <class E>
  static std::string text_of(const E& e) {
    if constexpr (requires { e.display(); }) {
      return std::string(e.display());
    } else {
      return std::string(e.message());
    }
  }

  Variant variant_;
  std::string text_;
  const char* kind_ = nullptr;
  std::variant<std::monostate, app::Problems> problems_;
};

// A wiring fault that cannot be answered as a value (an absent required service, a cycle among
// lazy bindings, a broken middleware table at start-up). It unwinds the task that meets it; the
// task boundary reports it as a panic, and at start-up it ends the process.
class Fatal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Rust-style debug quoting of a text: quotes, backslashes and control characters escaped.
std::string debug_quote(std::string_view text);

}  // namespace tavro::error

namespace tavro {
using error::Error;
using Bytes = std::vector<std::uint8_t>;
}  // namespace tavro
