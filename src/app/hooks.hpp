#pragma once
// The window and tray hooks: close hides the window, the tray brings it back, starts and stops
// the server and quits.

#include "shell/shell.hpp"
#include "shell/tray.hpp"

namespace plovex {

// The window "main", when it exists.
shell::Window* main_window(shell::App& app);

// The hidden start that "--minimized" asks for: hides the window "main", or minimises it once it
// is known that no tray shows the icon.
void hide_for_minimized_start(shell::App& app);

void handle_window_event(shell::Window& window, const shell::WindowEvent& event);
void handle_tray_menu_event(shell::App& app, const shell::TrayMenuEvent& event);
void handle_tray_icon_event(shell::TrayIcon& icon, const shell::TrayIconEvent& event);

}  // namespace plovex
