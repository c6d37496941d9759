#pragma once
// Per-user start at login.

#include "common/result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace plovex::platform {

struct LoginStartEntry {
  std::string name;                  // the product name; names the entry
  std::filesystem::path executable;  // started at login
  std::vector<std::string> args;     // appended to the command
};

// Writes the entry; fails with the system's message.
Result<void> enable_login_start(const LoginStartEntry& entry);
// Removes the entry; an absent entry is no error.
Result<void> disable_login_start(const LoginStartEntry& entry);
// Whether the entry is present and not switched off.
Result<bool> is_login_start_enabled(const LoginStartEntry& entry);

}  // namespace plovex::platform
