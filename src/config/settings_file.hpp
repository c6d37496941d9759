#pragma once
// config.json in the application data folder.

#include "common/result.hpp"
#include "config/app_config.hpp"

#include <chrono>
#include <filesystem>

namespace plovex {

// Never fails: a missing, unreadable or invalid file gives the default record. Only a regular
// file (or a link to one) of at most kMaxConfigBytes is read; opening it never blocks.
AppConfig load_config(const std::filesystem::path& folder);
inline constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

// Writes the record in the pretty form; fails with "<system message> (os error N)". Replaces only
// a regular file (through a link, the link's target) that has a write permission bit. A file
// that holds no record load_config would take is first kept as config.json.invalid beside it
// (replacing an older copy), with a warning in the log.
Result<void> save_config(const std::filesystem::path& folder, const AppConfig& config);

// Removes the temporary files that saves make (.config.json.XXXXXX) and that are older than
// `age`: left over by saves that were killed half-way.
void remove_stale_temp_files(const std::filesystem::path& folder,
                             std::chrono::seconds age = std::chrono::minutes(1));

// For tests: the data sync that every save makes of its new file (fdatasync); nullptr restores it.
using DataSync = int (*)(int fd);
void set_data_sync(DataSync sync);

}  // namespace plovex
