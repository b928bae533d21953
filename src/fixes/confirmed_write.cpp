#include "fixes/confirmed_write.hpp"

#include <fmt/format.h>

#include <utility>

#include "fixes/beneath.hpp"
#include "fixes/sandbox.hpp"
#include "tavro/rt/time.hpp"

namespace tavro_mox::fixes {

namespace {

using records::FixMessageKind;

// Takes the entry of a write out of the registry however the wait ends (answered, timed out,
// or the task cancelled), so no request outlives its write.
class PendingEntry {
 public:
  PendingEntry(PendingWrites pending, std::uint64_t id) : pending_(std::move(pending)), id_(id) {}
  PendingEntry(const PendingEntry&) = delete;
  PendingEntry& operator=(const PendingEntry&) = delete;
  ~PendingEntry() { pending_.remove(id_); }

 private:
  PendingWrites pending_;
  std::uint64_t id_;
};

enum class Answer { approved, declined, timed_out };

tavro::rt::Task<Answer> ask(FsContext context, records::WriteRequest request) {
  const auto id = static_cast<std::uint64_t>(request.id);
  auto [sender, receiver] = tavro::rt::channel<bool>(1);
  context.pending.insert(id, std::move(sender));
  const PendingEntry entry(context.pending, id);
  (void)context.events.emit(kConfirmEvent, request);
  emit_fix(context, FixMessageKind::status,
           fmt::format("Waiting for approval to write {}\u2026", request.path));
  auto received = receiver.recv();
  auto got = co_await tavro::rt::timeout(context.answer_wait, std::move(received));
  if (!got) co_return Answer::timed_out;
  co_return (*got && **got) ? Answer::approved : Answer::declined;
}

}  // namespace

void emit_fix(const tavro::event::EventBus& events, records::FixMessageKind kind,
              std::string text) {
  (void)events.emit(kFixEvent, records::FixMessage{kind, std::move(text)});
}

void emit_fix(const FsContext& context, records::FixMessageKind kind, std::string text) {
  emit_fix(context.events, kind, std::move(text));
}

records::WriteRequest write_request(std::uint64_t id, std::string display,
                                    std::string_view content) {
  return {static_cast<std::int64_t>(id), std::move(display), content.size(), std::string(content)};
}

tavro::rt::Task<std::expected<std::string, std::string>> write_file_confirmed(FsContext context,
                                                                              std::string path,
                                                                              std::string content) {
  auto resolved = resolve_in_project(context.root, path);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  const std::string display = display_path(context.root, *resolved);

  if (context.confirm) {
    const std::uint64_t id = context.pending.next_id();
    records::WriteRequest request = write_request(id, display, content);
    const Answer answer = co_await ask(context, std::move(request));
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
    if (!again) co_return std::unexpected(std::move(again.error()));
    if (*again != *resolved) co_return std::unexpected(std::string(kThroughLink));
  }

  if (auto written = write_beneath(context.root, *resolved, content); !written) {
    co_return std::unexpected(std::move(written.error()));
  }
  emit_fix(context, FixMessageKind::write,
           fmt::format("Wrote {} ({} bytes)", display, content.size()));
  co_return fmt::format("Wrote {} bytes to {}", content.size(), display);
}

std::expected<void, std::string> respond_write(PendingWrites pending, std::int64_t id,
                                               bool approved) {
  if (id > 0) (void)pending.answer(static_cast<std::uint64_t>(id), approved);
  return {};
}

}  // namespace tavro_mox::fixes
