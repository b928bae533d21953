#pragma once

#include <string_view>

// Spelled from __PRETTY_FUNCTION__ of a function at global scope: inside a namespace, g++ leaves
// out the part of a type's path that the function's own namespace shares with it.
// g++: "constexpr std::string_view tavro_type_name_of() [with T = ns::Name; std::string_view = …]"
// clang: "std::string_view tavro_type_name_of() [T = ns::Name]"
template <class T>
constexpr std::string_view tavro_type_name_of() {
  std::string_view pretty = __PRETTY_FUNCTION__;
  constexpr std::string_view marker = "T = ";
  const auto start = pretty.find(marker) + marker.size();
  const auto end = pretty.find_first_of(";]", start);
  return pretty.substr(start, end - start);
}

namespace tavro {

// The identity of a concrete type inside this executable: the address of a per-type tag, so two
// types never share one and comparing costs one pointer comparison.
class TypeId {
 public:
  template <class T>
  static TypeId of() {
    static constexpr char tag = 0;
    return TypeId(&tag);
  }
  friend bool operator==(TypeId, TypeId) = default;
  [[nodiscard]] std::size_t hash() const { return reinterpret_cast<std::size_t>(id_); }

 private:
  explicit TypeId(const void* id) : id_(id) {}
  const void* id_;
};

// The full, namespace-qualified name of T ("tavro::event::EventBus"), as the compiler spells it.
// Messages about services and events show it, so it must be the real path, not a mangled name.
template <class T>
constexpr std::string_view type_name() {
  return tavro_type_name_of<T>();
}

}  // namespace tavro

template <>
struct std::hash<tavro::TypeId> {
  std::size_t operator()(tavro::TypeId id) const noexcept { return id.hash(); }
};
