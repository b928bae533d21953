/*
 * Spells primitives as words, sorts them into wide integers and floats, and stores the named types
 * of a collection. Entries live in `order_` behind owning pointers, and `index_` maps each
 * identity to a position there, so both must grow together. `refer` creates an entry and hands it
 * to the caller's `fill`, while `insert` stores a finished one. Nothing here removes an entry, so
 * stored positions stay correct.
 */
#include "tavro/types/type.hpp"

namespace tavro::types {

std::string_view word(Primitive p) {
  switch (p) {
    case Primitive::i8:
      return "i8";
    case Primitive::i16:
      return "i16";
    case Primitive::i32:
      return "i32";
    case Primitive::i64:
      return "i64";
    case Primitive::i128:
      return "i128";
    case Primitive::isize:
      return "isize";
    case Primitive::u8:
      return "u8";
    case Primitive::u16:
      return "u16";
    case Primitive::u32:
      return "u32";
    case Primitive::u64:
      return "u64";
    case Primitive::u128:
      return "u128";
    case Primitive::usize:
      return "usize";
    case Primitive::f16:
      return "f16";
    case Primitive::f32:
      return "f32";
    case Primitive::f64:
      return "f64";
    case Primitive::f128:
      return "f128";
    case Primitive::boolean:
      return "bool";
    case Primitive::character:
      return "char";
    case Primitive::string:
      return "string";
  }
  // Reached only by a value that is none of the enumerators; with no default case, compilers can
  // warn when a new one lacks a word.
  return "?";
}

bool is_wide_integer(Primitive p) {
  switch (p) {
    case Primitive::i64:
    case Primitive::i128:
    case Primitive::isize:
    case Primitive::u64:
    case Primitive::u128:
    case Primitive::usize:
      return true;
    default:
      return false;
  }
}

bool is_float(Primitive p) {
  return p == Primitive::f16 || p == Primitive::f32 || p == Primitive::f64 || p == Primitive::f128;
}

// Positions are the same in both collections, so the index is copied as it stands, while the
// entries are cloned to keep ownership separate.
Collection::Collection(const Collection& o) : index_(o.index_) {
  order_.reserve(o.order_.size());
  for (const auto& t : o.order_) order_.push_back(std::make_unique<NamedType>(*t));
}

Collection& Collection::operator=(const Collection& o) {
  // The copy is complete before the move begins, so an exception while cloning leaves the target
  // unchanged.
  if (this != &o) *this = Collection(o);
  return *this;
}

Type Collection::refer(std::string_view id, const Fill& fill, std::vector<Type> generics) {
  if (!index_.contains(id)) {
    // The entry exists before it is filled, so that a request for it from inside its own
    // description (a recursive type) is answered with a reference.
    index_.emplace(std::string(id), order_.size());
    order_.push_back(std::make_unique<NamedType>());
    // `fill` may register more types and make `order_` reallocate; the entry itself is on the
    // heap, so this pointer stays valid.
    NamedType* entry = order_.back().get();
    fill(*entry, *this);
  }
  return Type{Reference{std::string(id), std::move(generics)}};
}

void Collection::insert(NamedType type) {
  // Taken before the move below empties the name and module it is built from.
  std::string id = type.id();
  if (const auto it = index_.find(id); it != index_.end()) {
    *order_[it->second] = std::move(type);
    return;
  }
  index_.emplace(std::move(id), order_.size());
  order_.push_back(std::make_unique<NamedType>(std::move(type)));
}

const NamedType* Collection::find(std::string_view id) const {
  const auto it = index_.find(id);
  return it == index_.end() ? nullptr : order_[it->second].get();
}

NamedType* Collection::find(std::string_view id) {
  const auto it = index_.find(id);
  return it == index_.end() ? nullptr : order_[it->second].get();
}

std::vector<const NamedType*> Collection::all() const {
  std::vector<const NamedType*> out;
  out.reserve(order_.size());
  for (const auto& t : order_) out.push_back(t.get());
  return out;
}

std::vector<NamedType*> Collection::all() {
  std::vector<NamedType*> out;
  out.reserve(order_.size());
  for (const auto& t : order_) out.push_back(t.get());
  return out;
}

}  // namespace tavro::types
