#pragma once
// Waits for a condition that a test cannot be told about.

#include <chrono>
#include <thread>

namespace plovex::test {

// Polls until the condition holds or the time is up.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

}  // namespace plovex::test
