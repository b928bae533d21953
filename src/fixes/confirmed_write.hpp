#pragma once

// The one way a file of the project is written: the sandbox accepts the path, the user approves
// the write when confirmations are on (an "ai:confirm" request showing the whole new content,
// answered with `respond_write`, waited for at most three minutes), and the content replaces the
// file atomically through descriptors below the project folder (fixes/beneath). Progress goes
// to "ai:fix". The fix agent's `write_file` tool and `save_generated` both end here.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "fixes/pending_writes.hpp"
#include "records/fix.hpp"
#include "tavro/event.hpp"
#include "tavro/rt/executor.hpp"

namespace tavro_mox::fixes {

// The channels of a fix run's progress and of write approvals.
inline constexpr std::string_view kFixEvent = "ai:fix";
inline constexpr std::string_view kConfirmEvent = "ai:confirm";

// Sends one line of progress on "ai:fix"; a line that cannot be sent is dropped.
void emit_fix(const tavro::event::EventBus& events, records::FixMessageKind kind, std::string text);
void emit_fix(const FsContext& context, records::FixMessageKind kind, std::string text);

// The "ai:confirm" request of a write: its id, the display path, the content's size in bytes
// and the content itself, whole, so that the user approves exactly what will be written.
[[nodiscard]] records::WriteRequest write_request(std::uint64_t id, std::string display,
                                                  std::string_view content);

// Writes `content` at `path` (relative to the context's root, or absolute inside it): "Wrote {}
// bytes to {}" with the display path, or the sentence of the refusal or failure — the sandbox's,
// "WRITE DECLINED by the user for {}.", "WRITE NOT CONFIRMED for {} (no response within 3
// minutes).", "cannot create parent dir: …", "cannot write file: …". Nothing is written unless
// the write was approved (or confirmations are off). The path is checked again right before
// the write; one that resolves elsewhere by then is refused. Cancelling the awaiting task ends
// the wait at once, removes the request and writes nothing.
tavro::rt::Task<std::expected<std::string, std::string>> write_file_confirmed(FsContext context,
                                                                              std::string path,
                                                                              std::string content);

// `respond_write`: answers the pending write `id`; an id that waits for nothing changes nothing.
std::expected<void, std::string> respond_write(PendingWrites pending, std::int64_t id,
                                               bool approved);

}  // namespace tavro_mox::fixes
