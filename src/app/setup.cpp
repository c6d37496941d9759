/*
 * Runs the start-up steps in order: it resolves the data folder, installs the file log, removes
 * stale temporary files, loads the settings and manages a SharedState holding them. Then it builds
 * the tray with three menu items, spawns the auto-start when the settings ask for it, registers
 * the login start with "--minimized" and hides the window when that argument is given. The state
 * is managed before the tray exists, because the tray's "toggle" item looks up the managed
 * SharedState.
 */
#include "app/setup.hpp"

#include "app/hooks.hpp"
#include "app/server_tasks.hpp"
#include "config/settings_file.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"
#include "runtime/runtime.hpp"
#include "shell/plugins.hpp"
#include "shell/tray.hpp"
#include "state/app_state.hpp"

#include <filesystem>
#include <system_error>

namespace plovex {

Result<void> setup_app(shell::App& app) {
  auto data_dir = platform::app_data_dir(app.context.identity.identifier);
  if (!data_dir) shell::fatal("Failed to get app data dir: " + data_dir.error());

  // Failures to create the folders are collected in ec and ignored, as is the result of installing
  // the log.
  std::error_code ec;
  std::filesystem::create_directories(*data_dir, ec);
  const auto logs = *data_dir / "logs";
  std::filesystem::create_directories(logs, ec);
  (void)log::install_file_logger(logs / "print-tolvic.log");

  log::lib().info("Plovex Print Tolvic starting up");

  remove_stale_temp_files(*data_dir);
  AppConfig config = load_config(*data_dir);
  // Read before config is moved into the shared state.
  const bool auto_start = config.auto_start_server;

  SharedState state = make_shared_state(AppState{*data_dir, std::move(config), 0, false});
  (void)shell::manage<SharedState>(app, state);

  std::vector<shell::MenuItem> items;
  // These ids must match the ones handle_tray_menu_event compares: "open", "toggle" and "quit".
  for (auto [id, text] : {std::pair{"open", "Open Settings"},
                          std::pair{"toggle", "Start/Stop Server"}, std::pair{"quit", "Quit"}}) {
    auto item = shell::make_menu_item(id, text);
    if (!item) return std::move(item).take_error();
    items.push_back(std::move(*item));
  }
  auto menu = shell::make_menu(std::move(items));
  if (!menu) return std::move(menu).take_error();

  // An empty icon ends the process, because the tray icon needs pixels.
  if (app.context.default_window_icon.rgba.empty()) {
    shell::fatal("Failed to setup app: the application has no default window icon");
  }
  shell::TrayIconOptions tray{.icon = app.context.default_window_icon,
                              .menu = std::move(*menu),
                              .menu_on_left_click = false,
                              .tooltip = std::nullopt,
                              .title = std::nullopt,
                              .on_icon_event = handle_tray_icon_event,
                              .on_menu_event = handle_tray_menu_event};
  // A failed tray build fails the whole setup; the auto-start below is then not spawned.
  if (auto r = shell::build_tray_icon(app, std::move(tray)); !r) return r;

  // The task gets its own copy of the SharedState handle, which is also managed by the app.
  if (auto_start)
    runtime::spawn_detached(runtime::global().executor(), auto_start_task(state),
                            "server auto-start");

  // The login start is registered only when the plugin could be made; it starts the program with
  // "--minimized".
  if (auto plugin = shell::autostart_plugin(app, {"--minimized"})) {
    (void)shell::register_plugin(app, std::move(*plugin));
  }

  // Only the first "--minimized" counts; the break keeps the window from being hidden twice.
  for (const auto& arg : app.args) {
    if (arg != "--minimized") continue;
    hide_for_minimized_start(app);
    break;
  }
  return success();
}

}  // namespace plovex
