#include "app/hooks.hpp"

#include "app/server_tasks.hpp"
#include "logging/log.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

namespace plovex {
namespace {

void show_and_focus(shell::App& app) {
  shell::Window* w = main_window(app);
  if (!w) return;
  (void)shell::show(*w);
  (void)shell::set_focus(*w);
}

// Hidden with no tray to bring it back, the window would be lost: there it is minimised.
void minimise_instead_of_hiding(shell::Window& window) {
  log::lib().warn(
      "No system tray is available: minimising the window instead of hiding it, so that it "
      "stays reachable");
  (void)shell::minimize(window);
  (void)shell::show(window);  // a hidden window is mapped minimised
}

}  // namespace

shell::Window* main_window(shell::App& app) {
  // Every window of the shell holds a web view; during the start-up hook it is not built yet.
  return shell::get_window(app, "main");
}

void hide_for_minimized_start(shell::App& app) {
  shell::Window* w = main_window(app);
  if (!w) return;
  (void)shell::hide(*w);
  // Whether a tray shows the icon is known only once the tray has met its host.
  shell::when_tray_host_known(app, [&app] {
    shell::Window* main = main_window(app);
    if (main && !shell::tray_host_available(app)) minimise_instead_of_hiding(*main);
  });
}

void handle_window_event(shell::Window& window, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::close_requested) return;
  shell::prevent_close(event);
  if (!shell::tray_host_available(*window.app)) {
    minimise_instead_of_hiding(window);
    return;
  }
  (void)shell::hide(window);
}

void handle_tray_menu_event(shell::App& app, const shell::TrayMenuEvent& event) {
  if (event.id == "open") {
    show_and_focus(app);
  } else if (event.id == "toggle") {
    if (SharedState* state = shell::state<SharedState>(app)) {
      runtime::spawn_detached(runtime::global().executor(), toggle_server_task(*state),
                              "tray server toggle");
    }
  } else if (event.id == "quit") {
    shell::request_exit(app, 0);
  }
}

void handle_tray_icon_event(shell::TrayIcon& icon, const shell::TrayIconEvent& event) {
  if (event.kind == shell::TrayEventKind::click && event.button == shell::MouseButton::left &&
      event.state == shell::ButtonState::up) {
    show_and_focus(*icon.app);
  }
}

}  // namespace plovex
