#pragma once
// config.json in the application data folder.

#include "common/result.hpp"
#include "config/app_config.hpp"

#include <filesystem>

namespace plovex {

// Never fails: a missing, unreadable or invalid file gives the default record.
AppConfig load_config(const std::filesystem::path& folder);
// Writes the record in the pretty form; fails with "<system message> (os error N)".
Result<void> save_config(const std::filesystem::path& folder, const AppConfig& config);

}  // namespace plovex
