#pragma once
// The tray icon: a StatusNotifierItem on the session bus with its menu exported over D-Bus,
// registered again whenever a StatusNotifierWatcher appears; while none is there, a GtkStatusIcon
// in the X11 tray.

#include "common/result.hpp"
#include "shell/shell.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plovex::shell {

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

struct Menu {
  std::vector<MenuItem> items;
};

// Fail on an empty id or text.
Result<MenuItem> make_menu_item(std::string id, std::string text, bool enabled = true,
                                std::optional<std::string> accelerator = std::nullopt);
Result<Menu> make_menu(std::vector<MenuItem> items);

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };
enum class TrayEventKind { click, double_click, enter, move, leave };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
  int x = 0;
  int y = 0;
};

struct TrayMenuEvent {
  std::string id;
};

// What a tray hook gets: the icon's identifier and the application.
struct TrayIcon {
  App* app;
  std::string id;
};

struct TrayIconOptions {
  Icon icon;
  Menu menu;
  bool menu_on_left_click = false;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::function<void(TrayIcon&, const TrayIconEvent&)> on_icon_event;
  std::function<void(App&, const TrayMenuEvent&)> on_menu_event;
};

// Builds the icon; the shell keeps it until the process ends. Fails without an icon image.
Result<void> build_tray_icon(App& app, TrayIconOptions options);

// Whether a tray shows the icon: the item is registered with a StatusNotifierWatcher, or an X11
// tray embeds the GtkStatusIcon.
bool tray_host_available(const App& app);

// Calls back once, on the main thread, when it is settled whether a tray shows the icon: the
// item's registration with a StatusNotifierWatcher has succeeded, or without a watcher an X11
// tray has embedded the icon or there is none. At once when that is settled already.
void when_tray_host_known(App& app, std::function<void()> callback);

// Takes the icon off the bus and out of the X11 tray (at exit).
void remove_tray(App& app);

}  // namespace plovex::shell
