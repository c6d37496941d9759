#include "state/config_saves.hpp"

#include "config/settings_file.hpp"

namespace plovex {

Result<void> save_snapshot(ConfigSaves& saves, const ConfigSnapshot& snapshot) {
  std::lock_guard lock(saves.file);
  if (snapshot.order <= saves.written) return saves.outcome;
  saves.written = snapshot.order;
  saves.outcome = save_config(snapshot.folder, snapshot.config);
  return saves.outcome;
}

}  // namespace plovex
