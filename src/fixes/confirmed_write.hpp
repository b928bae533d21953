#pragma once

// The one way a file of the project is written: the sandbox accepts the path, the user approves
// the write when confirmations are on, and the content replaces the file atomically through
// descriptors below the project folder (fixes/beneath). Progress goes to "ai:fix". The fix
// agent's `write_file` tool and `save_generated` both end here.
//
// The approval is an "ai:confirm" request that says what the write does without carrying all
// of it: the display path, the size in bytes and lines, how many invisible or text-direction
// characters the content holds, whether it creates a file or replaces one (and that one's
// size), the content's first 1500 characters, and the change against the file it replaces as
// bounded diff hunks. The whole content stays here, for `pending_write` to hand to the dialog
// when the user asks for it. A write larger than the dialog can show (kMaxReviewBytes) is
// refused before anything is asked. The request is answered with `respond_write`, waited for
// at most three minutes; however the wait ends, "ai:confirm:closed" tells the page the request
// is gone.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "fixes/beneath.hpp"
#include "fixes/pending_writes.hpp"
#include "records/fix.hpp"
#include "tavro/event.hpp"
#include "tavro/rt/executor.hpp"

namespace tavro_mox::fixes {

// The channels of a fix run's progress and of write approvals.
inline constexpr std::string_view kFixEvent = "ai:fix";
inline constexpr std::string_view kConfirmEvent = "ai:confirm";
inline constexpr std::string_view kConfirmClosedEvent = "ai:confirm:closed";

// The preview's length in characters.
inline constexpr std::size_t kPreviewChars = 1500;
// The largest write the approval shows (2 MiB); a larger one is refused while confirmations
// are on.
inline constexpr std::size_t kMaxReviewBytes = 2 * 1024 * 1024;

inline constexpr std::string_view kNoLongerPending = "This write no longer waits for approval.";

// Sends one line of progress on "ai:fix"; a line that cannot be sent is dropped.
void emit_fix(const tavro::event::EventBus& events, records::FixMessageKind kind, std::string text);
void emit_fix(const FsContext& context, records::FixMessageKind kind, std::string text);

// The "ai:confirm" request of a write of `content` over what stands at the target now.
[[nodiscard]] records::WriteRequest write_request(std::uint64_t id, std::string display,
                                                  std::string_view content,
                                                  const Existing& existing);

// Writes `content` at `path` (relative to the context's root, or absolute inside it): "Wrote {}
// bytes to {}" with the display path, or the sentence of the refusal or failure — the sandbox's,
// "path holds a control character, …" for a name that would read as another, "WRITE REFUSED for
// {}: …" for content too large to review, "WRITE DECLINED by the user for {}.", "WRITE NOT
// CONFIRMED for {} (no response within 3 minutes).", "cannot create parent dir: …", "cannot
// write file: …". Nothing is written unless the write was approved (or confirmations are off).
// The path is checked again right before the write; one that resolves elsewhere by then is
// refused. A write that fails once it may be made is a "failed" line of its own on "ai:fix".
// Cancelling the awaiting task ends the wait at once, removes the request and writes nothing.
tavro::rt::Task<std::expected<std::string, std::string>> write_file_confirmed(FsContext context,
                                                                              std::string path,
                                                                              std::string content);

// `respond_write`: answers the pending write `id`; an id that waits for nothing changes nothing.
std::expected<void, std::string> respond_write(PendingWrites pending, std::int64_t id,
                                               bool approved);

// `pending_write`: the whole new content of the write `id` while it waits for the answer.
std::expected<std::string, std::string> pending_write(PendingWrites pending, std::int64_t id);

}  // namespace tavro_mox::fixes
