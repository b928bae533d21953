#pragma once

// The event payloads of the fix agent: one line of a run on "ai:fix" (`ai::FixMessage`) and a
// file write waiting for approval on "ai:confirm" (`fs_tools::WriteRequest`). Both are sent as
// MessagePack maps.

#include <cstdint>
#include <string>

#include "records/open_word.hpp"
#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

// What a line of a fix run reports: a status, a tool call, a file written, the end, or the
// failure that ended it.
enum class FixMessageKind { status, tool, write, done, error };

constexpr auto describe(tavro::codec::type_t<FixMessageKind>) {
  return tavro::codec::enumeration<FixMessageKind>("FixMessageKind", "status", "tool", "write",
                                                   "done", "error")
      .in("tavro_mox::ai")
      .doc(
          "What a line of a fix run reports: a status, a tool call, a file written, the end, or "
          "the failure that ended it.");
}

// The payload of the "ai:fix" event. The page ignores a kind it does not know.
struct FixMessage {
  tavro::codec::OpenEnum<FixMessageKind> kind;
  std::string text;

  friend bool operator==(const FixMessage&, const FixMessage&) = default;
};

// The payload of the "ai:confirm" event: a file write waiting for the user's approval.
struct WriteRequest {
  std::int64_t id = 0;
  std::string path;
  std::uint64_t bytes = 0;
  std::string preview;

  friend bool operator==(const WriteRequest&, const WriteRequest&) = default;
};

constexpr auto describe(tavro::codec::type_t<FixMessage>) {
  using namespace tavro::codec;
  return record<FixMessage>("FixMessage", field<&FixMessage::kind>("kind"),
                            field<&FixMessage::text>("text"))
      .in("tavro_mox::ai")
      .doc("One line of a fix run on the `ai:fix` channel.");
}

constexpr auto describe(tavro::codec::type_t<WriteRequest>) {
  using namespace tavro::codec;
  using W = WriteRequest;
  return record<W>("WriteRequest", field<&W::id>("id"), field<&W::path>("path"),
                   field<&W::bytes>("bytes"), field<&W::preview>("preview"))
      .in("tavro_mox::fs_tools")
      .doc("A file write waiting for the user's approval, on the `ai:confirm` channel.");
}

}  // namespace tavro_mox::records
