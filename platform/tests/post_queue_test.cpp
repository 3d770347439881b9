/*
 * Tests the contract of the post queue. push returns true only when the queue goes from idle to
 * having work, which tells the caller to schedule exactly one drain. drain runs items in the order
 * they were pushed, including items pushed while it runs. An item that throws does not stop the
 * items after it. Several producer threads keep their own order while one consumer drains.
 */
#include "shell/post_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(PostQueue, OneDrainIsScheduledPerIdleToPendingChange) {
  shell::PostQueue queue;
  std::vector<int> ran;
  EXPECT_TRUE(queue.push([&] { ran.push_back(1); }));
  // Work is already pending from the first push, so this push asks for no second drain.
  EXPECT_FALSE(queue.push([&] { ran.push_back(2); }));
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // The drain left the queue idle, so the next push must schedule a new drain.
  EXPECT_TRUE(queue.push([&] { ran.push_back(3); }));
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(PostQueue, WorkPostedWhileDrainingRunsInTheSameDrainAfterEarlierWork) {
  shell::PostQueue queue;
  std::vector<int> ran;
  queue.push([&] {
    ran.push_back(1);
    EXPECT_FALSE(queue.push([&] { ran.push_back(3); }));  // a drain is already under way
  });
  // Item 2 was queued before item 1 ran and pushed item 3, so the expected order is 1, 2, 3.
  queue.push([&] { ran.push_back(2); });
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(PostQueue, AFailingItemDoesNotStopTheOthers) {
  shell::PostQueue queue;
  std::vector<int> ran;
  // drain is expected to contain the exception itself; if it escaped, the test would fail at drain
  // rather than at the check below.
  queue.push([] { throw std::runtime_error("boom"); });
  queue.push([&] { ran.push_back(2); });
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{2}));
}

TEST(PostQueue, EachThreadsItemsKeepTheirOrderWhileAConsumerDrains) {
  shell::PostQueue queue;
  constexpr int kThreads = 4, kItems = 2000;
  std::vector<std::vector<int>> seen(kThreads);  // touched by the consumer only
  std::atomic<int> producers_done{0};
  std::atomic<int> drains_scheduled{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i)
        if (queue.push([&seen, t, i] { seen[t].push_back(i); })) ++drains_scheduled;
      ++producers_done;
    });
  // The consumer drains whenever something was scheduled, like the idle source.
  int drained = 0;
  // The loop ends only when all producers are done and every scheduled drain has been run; drained
  // never passes drains_scheduled.
  while (producers_done < kThreads || drained < drains_scheduled) {
    if (drained < drains_scheduled) {
      ++drained;
      queue.drain();
    } else {
      std::this_thread::yield();
    }
  }
  for (auto& p : producers) p.join();
  // This final drain, run after every producer is joined, handles anything still queued before the
  // checks.
  queue.drain();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), std::size_t(kItems)) << "thread " << t;
    // Within one thread the items must arrive as 0, 1, …, kItems-1; how the threads interleave
    // with each other is not checked.
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

}  // namespace
