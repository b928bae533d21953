#pragma once

// A stored word of one of the records' open vocabularies (`tavro::codec::OpenEnum<E>`, E a
// records enumeration) compared with a word: equal exactly when it is that word, whether the word
// names one of E's values or is one a later version wrote.
//
//   records::CheckName id("title");
//   id == "title";  // true

#include <string_view>

#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

template <class E>
[[nodiscard]] bool operator==(const tavro::codec::OpenEnum<E>& open, std::string_view word) {
  return open.word() == word;
}

}  // namespace tavro_mox::records
