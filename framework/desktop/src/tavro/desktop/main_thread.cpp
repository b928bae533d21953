#include "tavro/desktop/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <memory>
#include <thread>

namespace tavro::desktop {
namespace {

std::atomic<bool> g_posting{true};
std::atomic<std::thread::id> g_main_thread{};

gboolean run_once(gpointer data) {
  (*static_cast<MainTask*>(data))();
  return G_SOURCE_REMOVE;
}

void drop(gpointer data) {
  delete static_cast<MainTask*>(data);
}

}  // namespace

bool post(MainTask task) {
  if (!g_posting.load(std::memory_order_acquire)) return false;
  auto owned = std::make_unique<MainTask>(std::move(task));
  // An idle source on the default context rather than g_main_context_invoke: invoke runs the
  // work at once when called on the main thread, inside whatever handler is posting, where a
  // window command could close the window the handler is still using.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, owned.release(), drop);
  return true;
}

bool posting() {
  return g_posting.load(std::memory_order_acquire);
}

void end_posting() {
  g_posting.store(false, std::memory_order_release);
}

void claim_main_thread() {
  g_main_thread.store(std::this_thread::get_id());
}

bool on_main_thread() {
  return g_main_thread.load() == std::this_thread::get_id();
}

}  // namespace tavro::desktop
