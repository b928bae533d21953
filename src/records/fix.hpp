#pragma once

// The event payloads of the fix agent: one line of a run on "ai:fix" (`ai::FixMessage`), a file
// write waiting for approval on "ai:confirm" (`fs_tools::WriteRequest`, with the change it makes
// as diff hunks) and the end of that wait on "ai:confirm:closed" (`fs_tools::WriteClosed`). All
// are sent as MessagePack maps.

#include <cstdint>
#include <string>
#include <vector>

#include "records/open_word.hpp"
#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

// What a line of a fix run reports: a status, a tool call, a file written, a write that could
// not be made, the end, or the failure that ended the run.
enum class FixMessageKind { status, tool, write, failed, done, error };

constexpr auto describe(tavro::codec::type_t<FixMessageKind>) {
  return tavro::codec::enumeration<FixMessageKind>("FixMessageKind", "status", "tool", "write",
                                                   "failed", "done", "error")
      .in("tavro_mox::ai")
      .doc(
          "What a line of a fix run reports: a status, a tool call, a file written, a write that "
          "could not be made, the end, or the failure that ended the run.");
}

// The payload of the "ai:fix" event. The page ignores a kind it does not know.
struct FixMessage {
  tavro::codec::OpenEnum<FixMessageKind> kind;
  std::string text;

  friend bool operator==(const FixMessage&, const FixMessage&) = default;
};

constexpr auto describe(tavro::codec::type_t<FixMessage>) {
  using namespace tavro::codec;
  return record<FixMessage>("FixMessage", field<&FixMessage::kind>("kind"),
                            field<&FixMessage::text>("text"))
      .in("tavro_mox::ai")
      .doc("One line of a fix run on the `ai:fix` channel.");
}

// A line of a diff hunk: unchanged, removed from the old file, or added by the write.
enum class DiffLineKind { same, removed, added };

constexpr auto describe(tavro::codec::type_t<DiffLineKind>) {
  return tavro::codec::enumeration<DiffLineKind>("DiffLineKind", "same", "removed", "added")
      .in("tavro_mox::fs_tools")
      .doc("A line of a diff hunk: unchanged, removed from the old file, or added by the write.");
}

struct DiffLine {
  DiffLineKind kind = DiffLineKind::same;
  std::string text;
  bool cut = false;
  std::uint64_t count = 1;

  friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

constexpr auto describe(tavro::codec::type_t<DiffLine>) {
  using namespace tavro::codec;
  return record<DiffLine>("DiffLine", field<&DiffLine::kind>("kind"),
                          field<&DiffLine::text>("text", doc("The line without its line feed.")),
                          field<&DiffLine::cut>("cut", doc("Only the line's start is shown.")),
                          field<&DiffLine::count>("count", doc("The lines in a row it stands for: "
                                                               "more than three blank lines go "
                                                               "as one.")))
      .in("tavro_mox::fs_tools");
}

// One hunk of the change a write makes: where it starts in both files (from 1), how many lines
// of each it spans, and its lines.
struct DiffHunk {
  std::uint64_t old_start = 0;
  std::uint64_t old_lines = 0;
  std::uint64_t new_start = 0;
  std::uint64_t new_lines = 0;
  std::vector<DiffLine> lines;

  friend bool operator==(const DiffHunk&, const DiffHunk&) = default;
};

constexpr auto describe(tavro::codec::type_t<DiffHunk>) {
  using namespace tavro::codec;
  using H = DiffHunk;
  return record<H>("DiffHunk", field<&H::old_start>("old_start"), field<&H::old_lines>("old_lines"),
                   field<&H::new_start>("new_start"), field<&H::new_lines>("new_lines"),
                   field<&H::lines>("lines"))
      .in("tavro_mox::fs_tools")
      .doc("One hunk of the change a write makes, as a unified diff has it.");
}

// The payload of the "ai:confirm" event: a file write waiting for the user's approval. What it
// shows is bounded (the preview, the hunks); the whole new content is `pending_write`'s.
struct WriteRequest {
  std::int64_t id = 0;
  std::string path;
  std::uint64_t bytes = 0;
  std::string preview;
  std::uint64_t lines = 0;
  std::uint64_t hidden = 0;
  bool whole = true;
  bool replaces = false;
  std::uint64_t old_bytes = 0;
  bool compared = false;
  std::vector<DiffHunk> hunks;
  bool hunks_whole = true;

  friend bool operator==(const WriteRequest&, const WriteRequest&) = default;
};

constexpr auto describe(tavro::codec::type_t<WriteRequest>) {
  using namespace tavro::codec;
  using W = WriteRequest;
  return record<W>(
             "WriteRequest", field<&W::id>("id"), field<&W::path>("path"),
             field<&W::bytes>("bytes"),
             field<&W::preview>("preview", doc("The content's first 1500 characters.")),
             field<&W::lines>("lines", doc("The lines of the new content.")),
             field<&W::hidden>("hidden", doc("Invisible or text-direction characters in the new "
                                             "content, which the dialog shows as markers.")),
             field<&W::whole>("whole", doc("The preview is the whole content.")),
             field<&W::replaces>("replaces", doc("The write replaces an existing file.")),
             field<&W::old_bytes>("old_bytes", doc("The size of the file it replaces.")),
             field<&W::compared>("compared", doc("The hunks compare the new content with the "
                                                 "file it replaces.")),
             field<&W::hunks>("hunks"),
             field<&W::hunks_whole>("hunks_whole", doc("The hunks show every change in full.")))
      .in("tavro_mox::fs_tools")
      .doc("A file write waiting for the user's approval, on the `ai:confirm` channel.");
}

// The payload of the "ai:confirm:closed" event: the write `id` no longer waits (it was
// answered, timed out or given up), so its dialog goes.
struct WriteClosed {
  std::int64_t id = 0;

  friend bool operator==(const WriteClosed&, const WriteClosed&) = default;
};

constexpr auto describe(tavro::codec::type_t<WriteClosed>) {
  using namespace tavro::codec;
  return record<WriteClosed>("WriteClosed", field<&WriteClosed::id>("id"))
      .in("tavro_mox::fs_tools")
      .doc("A write approval that no longer waits, on the `ai:confirm:closed` channel.");
}

}  // namespace tavro_mox::records
