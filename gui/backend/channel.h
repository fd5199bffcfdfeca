#pragma once
// The channels between the backend's workers and the window. A worker never blocks on a
// reader that has gone: its send is simply dropped.
#include <utility>

#include "core/base/channel.h"

namespace quillmar::backend {

template <typename T>
using Tx = Sender<T>;
template <typename T>
using Rx = Receiver<T>;

// For progress messages followed by a result, and the shared outcome channels.
template <typename T>
std::pair<Tx<T>, Rx<T>> unbounded() {
  return unbounded_channel<T>();
}

// For a job that answers exactly once.
template <typename T>
std::pair<Tx<T>, Rx<T>> answer_once() {
  return bounded_channel<T>(1);
}

// Sends `value`; a receiver that has been dropped makes the send a no-op.
template <typename T>
void deliver(const Tx<T>& tx, T value) {
  (void)tx.send(std::move(value));
}

}  // namespace quillmar::backend
