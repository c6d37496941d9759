#pragma once
// Holds every save of config.json in its data sync until the test opens the gate, as slow
// storage would, and counts the syncs.

#include "config/settings_file.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace plovex::test {

class SyncGate {
 public:
  SyncGate() {
    state() = {};
    set_data_sync(&held_sync);
  }
  ~SyncGate() {
    open();
    set_data_sync(nullptr);
  }
  SyncGate(const SyncGate&) = delete;
  SyncGate& operator=(const SyncGate&) = delete;

  void open() {
    std::lock_guard lock(mu());
    state().open = true;
    cv().notify_all();
  }
  // Waits until `n` syncs have begun.
  bool wait_for_syncs(int n, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu());
    return cv().wait_for(lock, limit, [n] { return state().syncs >= n; });
  }
  int syncs() {
    std::lock_guard lock(mu());
    return state().syncs;
  }
  // The threads that made the syncs, in order.
  std::vector<std::thread::id> sync_threads() {
    std::lock_guard lock(mu());
    return state().threads;
  }

 private:
  struct State {
    bool open = false;
    int syncs = 0;
    std::vector<std::thread::id> threads;
  };
  static State& state() {
    static State s;
    return s;
  }
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& cv() {
    static std::condition_variable c;
    return c;
  }
  static int held_sync(int fd) {
    {
      std::unique_lock lock(mu());
      ++state().syncs;
      state().threads.push_back(std::this_thread::get_id());
      cv().notify_all();
      cv().wait(lock, [] { return state().open; });
    }
    return ::fdatasync(fd);
  }
};

}  // namespace plovex::test
