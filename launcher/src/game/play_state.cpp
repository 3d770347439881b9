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
  if (age < Instant::duration::zero()) age = Instant::duration::zero();
  return std::chrono::duration_cast<std::chrono::seconds>(age).count() < 120;
}

}  // namespace launcher
