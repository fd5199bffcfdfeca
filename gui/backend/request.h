#pragma once
// The one way the backend starts background work: a detached thread that owns copies of
// everything it touches (never the Backend itself), answers on a channel, then asks for a
// repaint. The threads are counted, so a test can wait until every one has ended.
#include <cstddef>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/base/fatal_error.h"
#include "gui/backend/channel.h"
#include "gui/backend/repaint.h"

namespace quillmar::backend {

namespace detail {
void worker_started();
void worker_ended();
// Reports what escaped a worker's body; the program keeps running.
void report_worker_exception(std::exception_ptr error);

// A counted worker's body, on its thread: what escapes it is reported, and the handles it
// captured are released before the count drops (worker_started came on the spawning thread).
template <typename Body>
void run_counted(Body& body) {
  {
    auto owned = std::move(body);
    try {
      owned();
    } catch (...) {
      report_worker_exception(std::current_exception());
    }
  }
  worker_ended();
}
}  // namespace detail

// Threads started by spawn_detached that have not ended yet (their captures released).
std::size_t live_worker_count();

// Runs `body` on a new detached thread. A thread that cannot be started ends the program
// ("failed to spawn thread"): the caller would otherwise wait for an answer that never comes.
template <typename Body>
  requires std::is_invocable_v<std::decay_t<Body>&>
void spawn_detached(Body&& body) {
  detail::worker_started();
  try {
    std::thread([body = std::decay_t<Body>(std::forward<Body>(body))]() mutable { detail::run_counted(body); }).detach();
  } catch (const std::system_error& error) {
    detail::worker_ended();
    fatal_error(std::string("failed to spawn thread: ") + error.what());
  }
}

// Lets `value` go on a worker: freeing a large one (the million paths of a session at its
// limits) would hold the GUI thread for a tenth of a second, and strings another thread
// made are slower still to free.
template <typename T>
void release_on_worker(T value) {
  spawn_detached([held = std::move(value)]() mutable { T gone = std::move(held); });
}
// Containers of more elements than this are worth a worker of their own to let go.
inline constexpr std::size_t LARGE_RELEASE_ELEMENTS = 1'000;

// How a worker asks for the frame that shows its answer.
enum class RepaintAfter { Now, Delayed80ms, None };

inline void request_repaint(const Repaint& repaint, RepaintAfter when) {
  if (!repaint) return;
  switch (when) {
    case RepaintAfter::Now:
      repaint->request_repaint();
      break;
    case RepaintAfter::Delayed80ms:
      repaint->request_repaint_after(std::chrono::milliseconds(80));
      break;
    case RepaintAfter::None:
      break;
  }
}

// The request pattern for a job that answers once: a capacity-one channel, a detached
// worker that sends `job()`'s value and then repaints as asked, and the receiving end for
// the caller to poll once per frame.
template <typename T, typename Job>
Rx<T> spawn_request(Repaint repaint, RepaintAfter when, Job&& job) {
  auto [tx, rx] = answer_once<T>();
  spawn_detached([tx = std::move(tx), repaint = std::move(repaint), when,
                  job = std::decay_t<Job>(std::forward<Job>(job))]() mutable {
    deliver(tx, T(job()));
    request_repaint(repaint, when);
  });
  return std::move(rx);
}

}  // namespace quillmar::backend
