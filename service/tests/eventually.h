// Waiting in tests for something no one can signal: a fake's call counter, a file another process
// writes, a server thread coming up. The bound only ends a test that would otherwise hang; a test
// never waits for time to pass.
#pragma once

#include <chrono>
#include <thread>

namespace velmora::testing {

inline constexpr std::chrono::seconds kEventuallyBound{30};

/// Checks `done` until it holds (true) or `bound` has passed (the last check's answer). The first
/// checks only yield, for what is a round trip away; then one per millisecond, so a long wait on a
/// shared machine does not hold a core.
template <class F>
bool eventually(F&& done, std::chrono::steady_clock::duration bound = kEventuallyBound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  for (int tries = 0;; ++tries) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return done();
    if (tries < 1000)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace velmora::testing
