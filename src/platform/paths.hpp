#pragma once
// Per-user folders of the desktop.

#include "common/result.hpp"

#include <filesystem>
#include <string_view>

namespace plovex::platform {

// The per-user application data folder of the given application identifier. Fails when the
// user's data folder cannot be resolved.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// The path of the running executable, symbolic links resolved; fails with the system's message.
Result<std::filesystem::path> executable_path();

}  // namespace plovex::platform
