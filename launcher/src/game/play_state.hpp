// The two pieces of shared state that the commands work on.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace launcher {

// CLOCK_MONOTONIC, which stands still while the machine sleeps, so time
// asleep does not age a play request.
using Instant = std::chrono::steady_clock::time_point;

// The current instant of that clock; tests may substitute their own clock.
Instant monotonic_now();
void set_monotonic_clock(Instant (*clock)());  // nullptr restores the real one

// A play request left by a play link, until Play uses it.
struct PendingPlay {
  std::string token;
  Instant received_at;
};

// Fresh while less than 120 whole seconds old.
bool is_fresh(const PendingPlay& request, Instant now);

// True while a play call runs; only one may.
struct Busy {
  std::atomic<bool> running{false};
};

// The pending play request, if any. Held for a few steps only, never across
// a wait and never together with another lock.
struct PlayRequest {
  std::mutex mutex;
  std::optional<PendingPlay> pending;
};

// Takes the pending request out, fresh or not (so it is used at most once),
// and answers its token only when it is still fresh.
std::optional<std::string> take_fresh_token(PlayRequest& request);

}  // namespace launcher
