#pragma once
// The shell's own command areas and its plugins.

#include "shell/shell.hpp"

#include <string>
#include <vector>

namespace plovex::shell {

// The shell's own areas: "app" and "window" answer their commands; the other core areas
// ("event", "image", "menu", "path", "resources", "tray", "webview") have no page-side use here
// and answer that the command is not available.
std::vector<Plugin> core_plugins();

// "notification": notify, request_permission and the permission queries, through the desktop's
// notification service on the session bus.
Plugin notification_plugin();

// "opener": open_url within the opener scope of the permission table; reveal_item_in_dir.
Plugin opener_plugin();

// "autostart": enable, disable, is_enabled of the login-start entry of the running executable
// with the given launch arguments. Fails when the executable's path cannot be determined.
Result<Plugin> autostart_plugin(const App& app, std::vector<std::string> args);

}  // namespace plovex::shell
