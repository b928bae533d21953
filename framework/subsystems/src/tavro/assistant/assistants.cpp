/*
 * Runs at most one assistant turn per window and keeps what outlives it: the conversation, the
 * page's selection and the confirmations still waiting. A turn is claimed with begin, spawned by
 * start and released by end or stop; its number tells a late call from the turn that now holds the
 * window. Confirmations go out through ask and come back through answer, or are dropped by
 * withdraw or stop. Wiring, conversations, selections and confirmations each have their own mutex,
 * and no method here holds two of them at once.
 */
#include "tavro/assistant/assistants.hpp"

#include <algorithm>
#include <utility>

#include "tavro/assistant/turn.hpp"
#include "tavro/live.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/security.hpp"

namespace tavro::assistant {

namespace {

// The rate store of the assistants' own tool calls.
constexpr cache::Limits kLimiterBounds{10'000, 67'108'864};
constexpr std::string_view kLogTarget = "tavro::assistant";

// Counts bytes of content, not characters, to match the byte limit that append checks after each
// removal.
std::size_t text_bytes(const std::vector<tavro_ai::Message>& messages) {
  std::size_t n = 0;
  for (const auto& m : messages) n += m.content.size();
  return n;
}

}  // namespace

std::string_view source_name(Source source) {
  switch (source) {
    case Source::backend:
      return "backend";
    case Source::keychain:
      return "keychain";
    case Source::environment:
      return "environment";
    case Source::none:
      return "none";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new one is left out.
  return "none";
}

// Only the outcome of the check is kept; the reason for a refusal is dropped.
bool window_may_use(const agent::Caller& caller, const agent::Tool& tool) {
  return agent::check_window(caller, tool.ability, tool.read_only).has_value();
}

std::shared_ptr<tavro_ai::Ai> model(const Ctx& ctx) {
  return ctx.resolve<tavro_ai::Ai>();
}

// The one cache made here is handed to each caller identity, so rate counts add up across turns
// and windows instead of starting afresh.
Assistants::Assistants(Assistant settings)
    : settings_(std::move(settings)), limits_(std::make_shared<cache::Cache>(kLimiterBounds)) {}

void Assistants::wire(Wiring wiring) {
  const std::lock_guard lock(wiring_mutex_);
  if (!wiring_) wiring_ = std::move(wiring);
}

// Returns a copy, so the mutex is free again before the container or the tools are used.
std::optional<Assistants::Wiring> Assistants::wiring() const {
  const std::lock_guard lock(wiring_mutex_);
  return wiring_;
}

// The window is claimed before anything is spawned, so of two calls at the same time one gets the
// busy text. The object must be owned by a shared_ptr, because the turn takes shared_from_this.
std::expected<void, std::string> Assistants::start(std::string window, event::EventBus bus,
                                                   std::optional<WindowRights> rights,
                                                   std::string text,
                                                   std::optional<std::string> route) {
  auto stream = std::make_shared<Stream>(std::make_shared<WindowSink>(window, std::move(bus)));
  auto turn = begin(window, stream);
  if (!turn) return std::unexpected(std::move(turn.error()));
  auto executor = rt::current_executor();
  if (!executor) {
    // Without an executor no task will run, so the claim is given back; otherwise the window would
    // stay busy.
    end(window, *turn);
    return std::unexpected(std::string(kNotRunning));
  }
  auto task =
      rt::spawn(*executor, run_turn(Turn{window, *turn, std::move(rights), std::move(text),
                                         std::move(route), shared_from_this(), std::move(stream)}));
  // The task may already have ended, or been stopped and followed by another turn, before this
  // lock is taken. Comparing the number keeps an old handle from being attached to a newer turn.
  const std::lock_guard lock(conversations_mutex_);
  const auto it = conversations_.find(window);
  if (it != conversations_.end() && it->second.running && it->second.turn == *turn) {
    it->second.abort = task.abort_handle();
  }
  return {};
}

// The stream pointer doubles as the running mark, so it must not be null. Numbers come from one
// counter for all windows: the first turn gets 0, the next gets 1, whichever window asks.
std::expected<std::uint64_t, std::string> Assistants::begin(const std::string& window,
                                                            std::shared_ptr<Stream> stream) {
  const std::lock_guard lock(conversations_mutex_);
  auto& conversation = conversations_[window];
  if (conversation.running) return std::unexpected(std::string(kBusy));
  conversation.turn = turns_.fetch_add(1);
  conversation.running = std::move(stream);
  conversation.abort.reset();
  return conversation.turn;
}

// Does nothing unless this turn still holds the window. If turn 4 was stopped and turn 5 has
// begun, a late end for 4 leaves 5 running. Messages and used tokens stay.
void Assistants::end(const std::string& window, std::uint64_t turn) {
  const std::lock_guard lock(conversations_mutex_);
  const auto it = conversations_.find(window);
  if (it == conversations_.end() || !it->second.running || it->second.turn != turn) return;
  it->second.abort.reset();
  it->second.running.reset();
}

bool Assistants::stop(const std::string& window) {
  std::shared_ptr<Stream> stream;
  std::optional<rt::AbortHandle> abort;
  {
    const std::lock_guard lock(conversations_mutex_);
    const auto it = conversations_.find(window);
    if (it != conversations_.end()) {
      // Taking the stream out frees the window at once, and a second stop at the same moment finds
      // null and returns false.
      stream = std::exchange(it->second.running, nullptr);
      abort = std::exchange(it->second.abort, std::nullopt);
    }
  }
  {
    // Declared before the lock so that it is destroyed after it: the reply senders go away once
    // the mutex is released.
    std::vector<Pending> withdrawn;
    const std::lock_guard lock(pending_mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.window == window) {
        withdrawn.push_back(std::move(it->second));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Tested only here, so waiting confirmations are withdrawn even when no turn runs.
  if (!stream) return false;
  if (abort) abort->abort();
  const auto record = stream->flush_for_stop();
  // A turn stopped before its question or any text was noted leaves the history as it was. The
  // lookup uses find, so a conversation removed meanwhile is not created again.
  if (record.asked && record.told) {
    const std::lock_guard lock(conversations_mutex_);
    const auto it = conversations_.find(window);
    if (it != conversations_.end()) {
      append(it->second, *record.asked, *record.told + "\n\n(stopped by the user)");
    }
  }
  return true;
}

// The stop comes first because it may append the partial answer to the conversation, which the
// erase then removes as well.
void Assistants::reset(const std::string& window) {
  (void)stop(window);
  {
    const std::lock_guard lock(conversations_mutex_);
    conversations_.erase(window);
  }
  const std::lock_guard lock(selections_mutex_);
  selections_.erase(window);
}

// The labels are collected first because stop locks the same mutex, which is not recursive, and
// calling it inside the loop would lock it twice.
void Assistants::stop_all() {
  std::vector<std::string> windows;
  {
    const std::lock_guard lock(conversations_mutex_);
    for (const auto& [window, conversation] : conversations_) {
      if (conversation.running) windows.push_back(window);
    }
  }
  for (const auto& window : windows) (void)stop(window);
}

bool Assistants::answer(const std::string& window, std::string_view id, bool accept) {
  const std::lock_guard lock(pending_mutex_);
  const auto it = pending_.find(id);
  // An id of another window is refused and its entry stays, so the window that was asked can still
  // answer.
  if (it == pending_.end() || it->second.window != window) return false;
  Pending pending = std::move(it->second);
  // Removed before the reply is sent, so a second answer to the same id returns false.
  pending_.erase(it);
  return pending.reply.try_send(accept) == rt::TrySend::sent;
}

std::expected<void, std::string> Assistants::select(const std::string& window,
                                                    std::optional<std::string> route,
                                                    std::string_view kind, std::vector<Json> ids) {
  const std::lock_guard lock(selections_mutex_);
  // The qualified name is needed: a plain select would find this member, not the free function
  // that works on the map.
  return assistant::select(selections_, window, std::move(route), kind, std::move(ids));
}

Source Assistants::source() const {
  const auto wired = wiring();
  if (!wired) return Source::none;
  const auto ctx = wired->ctx.lock();
  // The container is held weakly, so it can be gone although the wiring is still there.
  if (!ctx) return Source::none;
  return model(*ctx) ? Source::environment : Source::none;
}

std::optional<Calling> Assistants::caller(const std::optional<WindowRights>& rights) const {
  const auto wired = wiring();
  if (!wired) return std::nullopt;
  auto ctx = wired->ctx.lock();
  if (!ctx) return std::nullopt;
  agent::Caller caller{std::move(*ctx), wired->registry, limits_,     std::string(kLogTarget),
                       std::nullopt,    false,           std::nullopt};
  // Without rights the caller keeps the empty and false values given above.
  if (rights) {
    caller.scope = rights->scope;
    caller.read_only = rights->read_only;
  }
  return Calling{std::make_shared<const agent::Caller>(std::move(caller)), wired->tools};
}

std::vector<mcp::Prompt> Assistants::prompts_in(const std::optional<WindowRights>& rights) const {
  std::vector<mcp::Prompt> offered;
  const auto calling = caller(rights);
  if (!calling) return offered;
  const mcp::Mcp& grant = settings().exposure();
  for (const auto& prompt : grant.prompts()) {
    // A prompt that names no abilities passes, since all_of is true for an empty range.
    const bool open = std::ranges::all_of(prompt.abilities, [&](const std::string& ability) {
      return mcp::matches_any(grant.allowed(), ability)
             && agent::check_ability(*calling->caller, ability).has_value();
    });
    if (open) offered.push_back(prompt.localized_in(calling->caller->ctx));
  }
  return offered;
}

std::optional<std::string> Assistants::note(const Ctx& ctx, const std::string& window,
                                            const std::optional<std::string>& route,
                                            const Calling& calling) {
  NoteParts parts;
  parts.route = trimmed_route(route);
  if (auto live = ctx.resolve<live::LiveRegistry>()) {
    for (auto& shown : live->showing(window)) {
      const auto tool = std::find_if(calling.tools.begin(), calling.tools.end(),
                                     [&](const agent::Tool& t) { return t.name == shown.command; });
      // A live query is told to the model only when its command is among the tools and the window
      // may use that tool.
      if (tool == calling.tools.end() || !window_may_use(*calling.caller, *tool)) continue;
      parts.showing.push_back(Json{{"arguments", shown_arguments(shown.args, tool->arguments)},
                                   {"command", shown.command}});
      if (parts.showing.size() == kMaxShowing) break;
    }
  }
  {
    const std::lock_guard lock(selections_mutex_);
    const auto it = selections_.find(window);
    if (it != selections_.end()) {
      // A selection belongs to the route it was made on. One made on "/orders" is forgotten when
      // the question comes from "/customers", while " /orders " still matches, because both sides
      // are trimmed.
      if (it->second.route != parts.route) {
        selections_.erase(it);
      } else {
        parts.selected = it->second.kinds;
      }
    }
  }
  return render_note(std::move(parts));
}

std::pair<std::string, rt::Receiver<bool>> Assistants::ask(const std::string& window) {
  std::string id = security::random_token();
  // Room for one value is enough, as the entry is removed with the first answer. It is stored
  // before the id is returned, so an answer can find it.
  auto [sender, receiver] = rt::channel<bool>(1);
  const std::lock_guard lock(pending_mutex_);
  pending_.insert_or_assign(id, Pending{window, std::move(sender)});
  return {std::move(id), std::move(receiver)};
}

void Assistants::withdraw(const std::string& id) {
  // Declared before the lock so that the sender is destroyed after the mutex is released. An id
  // already answered or withdrawn is ignored.
  std::optional<Pending> gone;
  const std::lock_guard lock(pending_mutex_);
  const auto it = pending_.find(id);
  if (it == pending_.end()) return;
  gone = std::move(it->second);
  pending_.erase(it);
}

std::pair<std::vector<tavro_ai::Message>, std::uint64_t> Assistants::history(
    const std::string& window) const {
  const std::lock_guard lock(conversations_mutex_);
  const auto it = conversations_.find(window);
  if (it == conversations_.end()) return {{}, 0};
  return {it->second.messages, it->second.used};
}

// The caller must hold conversations_mutex_. The newest exchange always stays, even when it alone
// is over the byte limit, because the loop ends at two messages.
void Assistants::append(Conversation& conversation, std::string question, std::string answer) {
  auto& messages = conversation.messages;
  messages.push_back(tavro_ai::Message::user(std::move(question)));
  messages.push_back(tavro_ai::Message::assistant(std::move(answer)));
  // Whole exchanges drop out, oldest first, so the history stays pairs.
  while (messages.size() > 2
         && (messages.size() > kMaxHistory || text_bytes(messages) > kMaxHistoryBytes)) {
    // With 40 messages held, a new exchange makes 42, and one removal brings it back to 40.
    messages.erase(messages.begin(), messages.begin() + 2);
  }
}

void Assistants::record(const std::string& window, std::string question, std::string answer,
                        std::uint64_t tokens) {
  const std::lock_guard lock(conversations_mutex_);
  auto& conversation = conversations_[window];
  append(conversation, std::move(question), std::move(answer));
  // A running total: it does not shrink when old exchanges drop out, and goes only with the
  // conversation itself.
  conversation.used += tokens;
}

bool Assistants::is_running(const std::string& window) const {
  const std::lock_guard lock(conversations_mutex_);
  const auto it = conversations_.find(window);
  return it != conversations_.end() && it->second.running != nullptr;
}

std::size_t Assistants::pending_count() const {
  const std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

}  // namespace tavro::assistant
