#pragma once
// Threads that expect work from another thread at once stay awake for a moment, yielding, instead
// of sleeping: waking a sleeping thread costs tens of microseconds, more in a virtual machine.

#include <chrono>
#include <thread>

namespace plovex {

inline constexpr std::chrono::microseconds kStayAwake{200};

// Yields until `done()` holds or `limit` has passed; whether it holds.
template <class Done>
bool stay_awake_until(Done done, std::chrono::microseconds limit = kStayAwake) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace plovex
