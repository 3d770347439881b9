/*
 * scheduled_ stays true from the push that asked for a drain until drain finds the queue empty, so
 * at most one drain is pending at a time.
 */
#include "shell/post_queue.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace shell {

bool PostQueue::push(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(work));
  if (scheduled_) return false;
  scheduled_ = true;
  return true;
}

void PostQueue::drain() {
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) {
        // Cleared under the same lock as the emptiness check, so a racing push either lands in the
        // next batch or returns true.
        scheduled_ = false;
        return;
      }
      batch.swap(items_);
    }
    // Run without the lock: the work may post more work.
    for (auto& work : batch) {
      try {
        work();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "posted work failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "posted work failed: unknown exception\n");
      }
    }
  }
}

}  // namespace shell
