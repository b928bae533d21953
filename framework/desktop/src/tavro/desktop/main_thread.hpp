#pragma once

// The main thread of the desktop layer. GTK and WebKit objects are created, used and destroyed
// only on the thread that runs the GTK main loop; every other thread hands its work over with
// `post`, which queues it on the default main context (an idle source of default priority) and
// returns at once, also when called on the main thread itself. Posting works before the loop runs
// (the work waits for it) and is refused once the loop has ended (`end_posting`), so a caller
// learns that its work will never run instead of waiting for it.
//
// Threads: `post` and `posting` may be called from any thread; the work runs on the main thread,
// in posting order, one item at a time.

#include <functional>

namespace tavro::desktop {

using MainTask = std::function<void()>;

// Queues the work for the main loop; false (and the work dropped, unrun) once posting ended.
bool post(MainTask task);

// Whether the main loop still takes work.
[[nodiscard]] bool posting();

// Called by the loop as it ends: every later `post` is refused. Work already queued is dropped
// unrun when the loop does not iterate again.
void end_posting();

// Marks the calling thread as the main thread (the loop's start-up calls it before anything else).
void claim_main_thread();
// Whether the calling thread is the one that claimed the main thread.
[[nodiscard]] bool on_main_thread();

}  // namespace tavro::desktop
