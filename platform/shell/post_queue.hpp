// A first-in first-out queue of work for one consuming thread.
//
// Any thread pushes; the owning thread drains. push() says when the queue has
// just gone from idle to pending, so the caller schedules exactly one drain
// (the GTK shell schedules an idle source on the main loop).
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace shell {

class PostQueue {
 public:
  // Queues `work`; true when a drain must be scheduled for it.
  bool push(std::function<void()> work);

  // Runs queued work in push order, including work pushed while draining,
  // until the queue is empty. An exception escaping one item is reported on
  // standard error and does not stop the items after it.
  void drain();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> items_;
  bool scheduled_ = false;
};

}  // namespace shell
