/*
 * Takes one file write from path checks through an optional approval to the write itself.
 * write_file_confirmed resolves the path and, when confirmations are on, builds a request and
 * suspends in ask, which registers the write in the pending registry and announces it. That
 * registry is the state the coroutine shares with the calls that answer it: pending_write reads
 * the content under the request's id, and respond_write answers under the same id, which ends the
 * wait. An approved write has its path resolved once more before the bytes go out.
 */
#include "fixes/confirmed_write.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "fixes/hidden_text.hpp"
#include "fixes/line_diff.hpp"
#include "fixes/sandbox.hpp"
#include "tavro/rt/time.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::fixes {

namespace {

using records::FixMessageKind;

// Takes the entry of a write out of the registry however the wait ends (answered, timed out,
// or the task cancelled), and tells the page the request is gone, so no request outlives its
// write and no dialog outlives its request.
class PendingEntry {
 public:
  PendingEntry(FsContext context, std::uint64_t id) : context_(std::move(context)), id_(id) {}
  // A copy would remove the same id a second time and send a second closed event.
  PendingEntry(const PendingEntry&) = delete;
  PendingEntry& operator=(const PendingEntry&) = delete;
  ~PendingEntry() {
    // The entry goes first, then the event, so a page that hears the event and still answers finds
    // nothing to answer.
    context_.pending.remove(id_);
    (void)context_.events.emit(kConfirmClosedEvent,
                               records::WriteClosed{static_cast<std::int64_t>(id_)});
  }

 private:
  FsContext context_;
  std::uint64_t id_;
};

enum class Answer { approved, declined, timed_out };

tavro::rt::Task<Answer> ask(FsContext context, records::WriteRequest request,
                            std::shared_ptr<const std::string> content) {
  const auto id = static_cast<std::uint64_t>(request.id);
  // Room for one value lets the single answer be stored even before the receiver is awaited.
  auto [sender, receiver] = tavro::rt::channel<bool>(1);
  // Registered before the event below, since an answer may come back as soon as the page has the
  // request.
  context.pending.insert(id, std::move(sender), std::move(content));
  // Lives in the coroutine frame, so its destructor runs after an answer, after a timeout and when
  // a cancelled task is destroyed.
  const PendingEntry entry(context, id);
  (void)context.events.emit(kConfirmEvent, request);
  emit_fix(context, FixMessageKind::status,
           fmt::format("Waiting for approval to write {}\u2026", request.path));
  auto received = receiver.recv();
  auto got = co_await tavro::rt::timeout(context.answer_wait, std::move(received));
  if (!got) co_return Answer::timed_out;
  // There are two layers: got is empty on a timeout, *got when the wait ended without a value.
  // Only a received true approves; a received false and a missing value both decline.
  co_return (*got && **got) ? Answer::approved : Answer::declined;
}

// The error of a write that could not be made, also sent as its own line.
std::unexpected<std::string> failed(const FsContext& context, const std::string& display,
                                    std::string error) {
  emit_fix(context, FixMessageKind::failed, fmt::format("Could not write {}: {}", display, error));
  return std::unexpected(std::move(error));
}

}  // namespace

void emit_fix(const tavro::event::EventBus& events, records::FixMessageKind kind,
              std::string text) {
  (void)events.emit(kFixEvent, records::FixMessage{kind, std::move(text)});
}

void emit_fix(const FsContext& context, records::FixMessageKind kind, std::string text) {
  emit_fix(context.events, kind, std::move(text));
}

records::WriteRequest write_request(std::uint64_t id, std::string display, std::string_view content,
                                    const Existing& existing) {
  records::WriteRequest request;
  request.id = static_cast<std::int64_t>(id);
  request.path = std::move(display);
  request.bytes = content.size();
  const std::string_view head = tavro::text::first_chars(content, kPreviewChars);
  request.preview = std::string(head);
  // The cut is made in characters but the sizes are in bytes, so equal sizes mean nothing was cut:
  // 1500 ASCII characters are whole, 1501 give a preview of 1500 and a line with the ellipsis.
  request.whole = head.size() == content.size();
  if (!request.whole) request.preview += "\n\u2026";
  request.lines = line_count(content);
  request.hidden = count_hidden(content);
  request.replaces = existing.exists;
  request.old_bytes = existing.size;
  // Only an old file that was read to its end is compared; against a cut head, unchanged lines
  // beyond the cut would show as added.
  request.compared = existing.readable && !existing.head.more;
  if (request.compared) {
    LineDiff diff = line_diff(existing.head.bytes, content);
    request.hunks = std::move(diff.hunks);
    request.hunks_whole = diff.whole;
  }
  return request;
}

tavro::rt::Task<std::expected<std::string, std::string>> write_file_confirmed(FsContext context,
                                                                              std::string path,
                                                                              std::string content) {
  auto resolved = resolve_in_project(context.root, path);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  if (!names_plain(context.root, *resolved)) co_return std::unexpected(std::string(kHiddenName));
  const std::string display = display_path(context.root, *resolved);
  // A name the file system cannot hold fails now, not after the user said yes.
  if (auto fits = names_fit(context.root, *resolved); !fits) {
    co_return std::unexpected(std::move(fits.error()));
  }

  // With confirmations off, the size limit, the request and the second path check are all skipped.
  if (context.confirm) {
    if (content.size() > kMaxReviewBytes) {
      std::string refusal = fmt::format(
          "WRITE REFUSED for {}: {} bytes is more than the 2 MiB that can be reviewed before "
          "writing.",
          display, content.size());
      emit_fix(context, FixMessageKind::failed, refusal);
      co_return std::unexpected(std::move(refusal));
    }
    const std::uint64_t id = context.pending.next_id();
    const Existing existing = existing_beneath(context.root, *resolved, kMaxReviewBytes);
    records::WriteRequest request = write_request(id, display, content, existing);
    // The registry gets its own copy to serve pending_write, because content is still needed for
    // the write after the answer.
    auto whole = std::make_shared<const std::string>(content);
    const Answer answer = co_await ask(context, std::move(request), std::move(whole));
    if (answer == Answer::timed_out) {
      emit_fix(context, FixMessageKind::tool,
               fmt::format("Timed out waiting for approval on {}", display));
      co_return std::unexpected(
          fmt::format("WRITE NOT CONFIRMED for {} (no response within 3 minutes).", display));
    }
    if (answer == Answer::declined) {
      emit_fix(context, FixMessageKind::tool, fmt::format("Skipped {} (declined)", display));
      co_return std::unexpected(fmt::format("WRITE DECLINED by the user for {}.", display));
    }
    // The folder may have changed while the user read the request: the path must still name
    // the place that was shown.
    auto again = resolve_in_project(context.root, path);
    if (!again) co_return failed(context, display, std::move(again.error()));
    if (*again != *resolved) co_return failed(context, display, std::string(kThroughLink));
  }

  if (auto written = write_beneath(context.root, *resolved, content, context.staging); !written) {
    co_return failed(context, display, std::move(written.error()));
  }
  emit_fix(context, FixMessageKind::write,
           fmt::format("Wrote {} ({} bytes)", display, content.size()));
  co_return fmt::format("Wrote {} bytes to {}", content.size(), display);
}

std::expected<void, std::string> respond_write(PendingWrites pending, std::int64_t id,
                                               bool approved) {
  // An id of zero or below is dropped before the cast, which would turn -1 into
  // 18446744073709551615. The result of answer is ignored, so an answer that comes too late also
  // returns success.
  if (id > 0) (void)pending.answer(static_cast<std::uint64_t>(id), approved);
  return {};
}

std::expected<std::string, std::string> pending_write(PendingWrites pending, std::int64_t id) {
  const auto content = id > 0 ? pending.content(static_cast<std::uint64_t>(id)) : nullptr;
  if (!content) return std::unexpected(std::string(kNoLongerPending));
  return *content;
}

}  // namespace tavro_mox::fixes
