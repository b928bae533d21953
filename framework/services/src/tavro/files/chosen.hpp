#pragma once

// Files the user chose in this run, as the page sees them, and how the page refers to them.
//
// The back end hands the page a descriptor {id, path, name, kind}; the page refers to the file
// later by the id alone. A reference may come back as the bare id, as the descriptor map, or
// as the four descriptor values in an array; the path, name and kind it carries are never
// used: the reference resolves to the descriptor the registry of grants holds for the id.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/codec/describe.hpp"
#include "tavro/codec/msgpack.hpp"

namespace tavro::files {

// How the grant came about; "save" is the only kind the page may write.
enum class ChosenKind : std::uint8_t { open, save, folder, document };

constexpr auto describe(codec::type_t<ChosenKind>) {
  return codec::enumeration<ChosenKind>("ChosenKind", "open", "save", "folder", "document");
}

struct ChosenFile {
  std::string id;
  std::string path;
  std::string name;
  ChosenKind kind = ChosenKind::open;

  friend bool operator==(const ChosenFile&, const ChosenFile&) = default;
};

constexpr auto describe(codec::type_t<ChosenFile>) {
  using namespace codec;
  return record<ChosenFile>("ChosenFile", field<&ChosenFile::id>("id"),
                            field<&ChosenFile::path>("path"), field<&ChosenFile::name>("name"),
                            field<&ChosenFile::kind>("kind"));
}

// The registry of this run's grants, as the request records need it.
class Grants {
 public:
  virtual ~Grants() = default;
  // The descriptor granted under the id, or none.
  [[nodiscard]] virtual std::optional<ChosenFile> granted(std::string_view id) const = 0;
};

// A chosen-file reference as the page sent it: only its id, until resolved.
struct FileRef {
  std::string id;

  // The registry's descriptor for the id, or the not-chosen error.
  [[nodiscard]] std::expected<ChosenFile, codec::msgpack::DecodeError> resolve(
      const Grants& grants) const;
};

inline constexpr std::string_view kNoVariant =
    "data did not match any variant of untagged enum Wire";
inline constexpr std::string_view kNotChosen =
    "not a file the user chose in this run: a ChosenFile comes from a dialog or a drop";

namespace detail {
// Reads a reference in any of its three forms; the first that fits wins.
bool read_ref(codec::msgpack::detail::Reader& r, const codec::msgpack::detail::Head& h,
              std::string& id);
}  // namespace detail

// Field option: the field is a chosen-file reference (a `FileRef`).
struct file_ref_t {
  static constexpr bool hooks_msgpack_read = true;
  template <class F, class R, class H>
  static bool msgpack_read(R& r, const H& h, FileRef& value) {
    return detail::read_ref(r, h, value.id);
  }
};
inline constexpr file_ref_t file_ref{};

}  // namespace tavro::files
