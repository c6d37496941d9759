#pragma once
// XDG base folders of the current user.

#include "common/result.hpp"

#include <filesystem>

namespace plovex::platform::linux_detail {

// $HOME when set and not empty, else the password database's entry of the current user.
Result<std::filesystem::path> home_dir();
// $<variable> when it is an absolute path, else <home>/<fallback>.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback);

}  // namespace plovex::platform::linux_detail
