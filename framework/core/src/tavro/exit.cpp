/*
 * Keeps a process-wide list of exit hooks and runs it on request or on a signal. The signal
 * handler only marks the signal and sends a byte over a socket pair; a detached listener thread
 * wakes, calls run and ends the process. This split keeps locks, allocation and the hooks
 * themselves out of the handler. The mutex in Hooks guards the list and the running count, and run
 * releases it while hooks execute.
 */
#include "tavro/exit.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavro/log.hpp"

namespace tavro::exit {
namespace {

struct Hooks {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<Hook> list;
  int running = 0;  // calls of `run` that are running hooks right now
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

// True while this thread is inside a hook, which lets run recognise a call made from one.
thread_local bool t_in_hook = false;

void run_taken(std::vector<Hook>& taken) {
  // Saved and put back because a hook may call run, which nests this function on the same thread;
  // the flag must still be true when the inner call returns.
  const bool outer = t_in_hook;
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    t_in_hook = true;
    try {
      (*it)();
    } catch (...) {
      log::log(log::Level::error, "tavro::exit", "an exit hook panicked; the others still run");
    }
    t_in_hook = outer;
  }
}

// The listener's state. The handler may only touch lock-free atomics and write(2).
constexpr int kMaxSignal = 128;
std::array<std::atomic<bool>, kMaxSignal> g_pending{};
std::atomic<int> g_wake_fd{-1};

extern "C" void on_exit_signal(int signo) {
  // The handler can interrupt code that is about to read errno, so the value is restored at the
  // end.
  const int saved = errno;
  // Marked before the byte is sent, so a listener woken by that byte finds the mark.
  if (signo >= 0 && signo < kMaxSignal) g_pending[signo].store(true);
  const int fd = g_wake_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    // Must not block inside a handler. If the buffer is full the byte is dropped, but the bytes
    // already queued will wake the listener anyway.
    [[maybe_unused]] const auto n = ::send(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  errno = saved;
}

[[noreturn]] void end_process(int code) {
  // std::_Exit runs no atexit handlers or static destructors and need not flush stdio, so buffered
  // output is written out first.
  std::fflush(nullptr);
  std::_Exit(code);
}

void listen(int fd) {
  for (;;) {
    char drain[1024];
    // Drained before the marks are checked. A signal arriving after the check leaves its byte in
    // the socket, so the blocking recv below returns at once; draining after the check could
    // swallow that byte.
    while (::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    for (int signo = 0; signo < kMaxSignal; ++signo) {
      if (g_pending[signo].exchange(false)) {
        run();
        // SIGINT is 2, so it gives exit code 130. When several signals are pending, the lowest
        // number decides.
        end_process(128 + signo);
      }
    }
    char byte = 0;
    const auto n = ::recv(fd, &byte, 1, 0);
    if (n == 0) return;  // the writing end is gone
    if (n < 0) {
      if (errno == EINTR) continue;
      log::log(log::Level::error, "tavro::exit",
               std::string("the exit-signal listener cannot read: ") + std::strerror(errno));
      std::abort();
    }
  }
}

void install_once() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    log::log(log::Level::warn, "tavro::exit",
             std::string("no signal handlers: ") + std::strerror(errno));
    return;
  }
  // Published before the handlers are installed, so that the first signal can already wake the
  // listener.
  g_wake_fd.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
    if (::sigaction(signo, &action, nullptr) != 0) {
      const std::string error = std::strerror(errno);
      struct sigaction plain {};
      plain.sa_handler = SIG_DFL;
      // All or nothing: handlers installed earlier in the loop go back to the default action, and
      // the descriptor is withdrawn before it is closed.
      for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &plain, nullptr);
      g_wake_fd.store(-1);
      ::close(fds[0]);
      ::close(fds[1]);
      log::log(log::Level::warn, "tavro::exit", "no signal handlers: " + error);
      return;
    }
  }
  try {
    // A signal that arrives before this thread starts is not lost, because listen checks the marks
    // before it first blocks.
    std::thread listener([fd = fds[0]] { listen(fd); });
    // Named before this returns. Linux keeps 15 bytes of a thread's name, so
    // "tavro-exit-signals" shows shortened.
    ::pthread_setname_np(listener.native_handle(), "tavro-exit-sign");
    listener.detach();
  } catch (const std::exception&) {
    // No thread, no listener; the handlers only mark the signal then.
  }
}

}  // namespace

void add_hook(Hook hook) {
  auto& h = hooks();
  const std::lock_guard lock(h.mutex);
  h.list.push_back(std::move(hook));
}

void run() {
  auto& h = hooks();
  std::unique_lock lock(h.mutex);
  bool counted = false;
  for (;;) {
    std::vector<Hook> taken;
    // Takes the whole list under the lock, so no hook can run twice. Hooks added meanwhile form
    // the next batch: with A and B registered and B adding C, the order is B, A, C.
    taken.swap(h.list);
    if (taken.empty()) {
      if (counted) {
        // A caller stops counting itself before it waits; otherwise two threads that both ran
        // hooks would wait for each other forever.
        --h.running;
        h.idle.notify_all();
      }
      // A hook that calls `run` must not wait for itself.
      if (!t_in_hook) h.idle.wait(lock, [&] { return h.running == 0; });
      return;
    }
    if (!counted) {
      ++h.running;
      counted = true;
    }
    // Hooks run unlocked because they may call add_hook or run, which take this mutex.
    lock.unlock();
    run_taken(taken);
    lock.lock();
  }
}

namespace platform {

void install() {
  static std::once_flag once;
  std::call_once(once, install_once);
}

}  // namespace platform
}  // namespace tavro::exit
