#include "config/settings_file.hpp"

// Placeholder until the settings file is written.
namespace plovex {

AppConfig load_config(const std::filesystem::path&) { return AppConfig{}; }
Result<void> save_config(const std::filesystem::path&, const AppConfig&) {
  return Error{"not implemented"};
}

}  // namespace plovex
