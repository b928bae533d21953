#pragma once

// The request records of the system facade: byte payloads, writes to a chosen file,
// notifications and the open and save dialogs with their file-type filters.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavro/codec/describe.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/shell/field_kinds.hpp"

namespace tavro::shell::system {

// Raw bytes: from a byte string, or an array of integers from 0 to 255.
struct Bytes {
  std::vector<std::uint8_t> data;
};

// A whole body as `Bytes` (the clipboard image).
[[nodiscard]] std::expected<Bytes, codec::msgpack::DecodeError> decode_bytes(
    std::span<const std::uint8_t> body);

// "/__sys/file.write": `bytes` into the file chosen in a save dialog under `id`.
struct FileWrite {
  std::string id;
  Bytes bytes;
};
constexpr auto describe(codec::type_t<FileWrite>) {
  using namespace codec;
  return record<FileWrite>("FileWrite", field<&FileWrite::id>("id"),
                           field<&FileWrite::bytes>("bytes", shell::bytes));
}

// "/__sys/notify".
struct Notification {
  std::string title;
  std::optional<std::string> body;
};
constexpr auto describe(codec::type_t<Notification>) {
  using namespace codec;
  return record<Notification>("Notification", field<&Notification::title>("title"),
                              field<&Notification::body>("body", defaulted));
}

// One file-type filter of a dialog: its label and extensions.
struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};
constexpr auto describe(codec::type_t<Filter>) {
  using namespace codec;
  return record<Filter>("Filter", field<&Filter::name>("name"),
                        field<&Filter::extensions>("extensions", defaulted));
}

// "/__sys/dialog.open"; `directory` chooses folders, `multiple` allows several choices.
struct OpenDialog {
  std::optional<std::string> title;
  bool directory = false;
  bool multiple = false;
  std::vector<Filter> filters;
  std::optional<std::string> start_dir;
};
constexpr auto describe(codec::type_t<OpenDialog>) {
  using namespace codec;
  return record<OpenDialog>("OpenDialog", field<&OpenDialog::title>("title", defaulted),
                            field<&OpenDialog::directory>("directory", defaulted),
                            field<&OpenDialog::multiple>("multiple", defaulted),
                            field<&OpenDialog::filters>("filters", defaulted),
                            field<&OpenDialog::start_dir>("start_dir", defaulted));
}

// "/__sys/dialog.save".
struct SaveDialog {
  std::optional<std::string> title;
  std::optional<std::string> default_name;
  std::vector<Filter> filters;
  std::optional<std::string> start_dir;
};
constexpr auto describe(codec::type_t<SaveDialog>) {
  using namespace codec;
  return record<SaveDialog>("SaveDialog", field<&SaveDialog::title>("title", defaulted),
                            field<&SaveDialog::default_name>("default_name", defaulted),
                            field<&SaveDialog::filters>("filters", defaulted),
                            field<&SaveDialog::start_dir>("start_dir", defaulted));
}

}  // namespace tavro::shell::system
