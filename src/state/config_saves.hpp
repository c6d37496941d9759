#pragma once
// Keeps the saves of config.json in the order of the changes they carry: saves run outside the
// state lock on several threads, and without an order the last to finish, not the newest, would
// stay on disk.

#include "common/result.hpp"
#include "config/app_config.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>

namespace plovex {

// A copy of the settings to save, numbered in the lock section in which it was taken.
struct ConfigSnapshot {
  std::filesystem::path folder;
  AppConfig config;
  std::uint64_t order = 0;
};

struct ConfigSaves {
  std::uint64_t taken = 0;    // the last number handed out; guarded by the state mutex
  std::mutex file;            // held across one write of config.json
  std::uint64_t written = 0;  // the newest snapshot written or tried; guarded by `file`
  Result<void> outcome;       // that write's outcome; guarded by `file`
};

// Writes the snapshot unless a newer one was written already, whose outcome it then returns (the
// newer record holds this one's change). One write at a time, so the file never goes back to an
// older record.
Result<void> save_snapshot(ConfigSaves& saves, const ConfigSnapshot& snapshot);

}  // namespace plovex
