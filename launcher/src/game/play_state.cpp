/*
 * Stamps and ages play requests with a replaceable monotonic clock held in an atomic function
 * pointer. take_fresh_token empties the slot under the lock and judges freshness after releasing
 * it.
 */
#include "play_state.hpp"

namespace launcher {
namespace {

Instant real_clock() { return std::chrono::steady_clock::now(); }
std::atomic<Instant (*)()> current_clock{&real_clock};

}  // namespace

Instant monotonic_now() { return current_clock.load()(); }

void set_monotonic_clock(Instant (*clock)()) { current_clock.store(clock ? clock : &real_clock); }

bool is_fresh(const PendingPlay& request, Instant now) {
  auto age = now - request.received_at;
  // A negative age, possible with a substituted clock, counts as zero and so as fresh.
  if (age < Instant::duration::zero()) age = Instant::duration::zero();
  // Whole seconds truncate: 119.9 s is still fresh, and 120.0 s is not.
  return std::chrono::duration_cast<std::chrono::seconds>(age).count() < 120;
}

std::optional<std::string> take_fresh_token(PlayRequest& request) {
  std::optional<PendingPlay> taken;
  {
    std::lock_guard lock(request.mutex);
    taken = std::move(request.pending);
    request.pending.reset();
  }
  if (taken && is_fresh(*taken, monotonic_now())) return std::move(taken->token);
  return std::nullopt;
}

}  // namespace launcher
