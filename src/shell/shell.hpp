#pragma once
// The desktop shell: one GTK window per configured window holding a WebKitGTK web view that shows
// the compiled-in page, the command bridge from the page, plugins, a state registry and the tray.

#include "common/result.hpp"
#include "shell/context.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace plovex::shell {

struct App;
struct Tray;
struct NativeWindow;  // the GTK window and its web view, known only inside the shell

inline constexpr std::string_view kScheme = "plovex";
inline constexpr std::string_view kOrigin = "plovex://localhost";

struct Window {
  Window();
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  std::string label;
  std::unique_ptr<NativeWindow> native;
  std::string page_uri;  // the compiled-in page the web view shows
  App* app = nullptr;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
};

enum class WindowEventKind { close_requested, resized, moved, focused, unfocused, destroyed };

struct WindowEvent {
  WindowEventKind kind;
  bool* close_prevented = nullptr;  // set for close_requested
};

// Keeps the window open after a close request.
void prevent_close(const WindowEvent& event);

// Window requests; each fails when the window no longer exists.
Result<void> show(Window& w);
Result<void> hide(Window& w);
Result<void> set_focus(Window& w);
Result<void> minimize(Window& w);

// A call of an application command from the page. reply may be called from any thread, once,
// with the command's value as JSON text or an error text.
struct Invocation {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;
  std::function<void(Result<std::string>)> reply;
};

// A call of a plugin command; the reply is given on the main thread, once.
struct PluginCall {
  App& app;
  Window& window;
  std::string_view command;
  const nlohmann::json& args;
  bool bytes_payload;
};
using PluginReply = std::function<void(Result<nlohmann::json>)>;

struct Plugin {
  std::string name;  // the area in "plugin:<area>|<command>"
  std::function<void(const PluginCall&, PluginReply)> handle;
};

using SetupHook = std::function<Result<void>(App&)>;
using WindowEventHook = std::function<void(Window&, const WindowEvent&)>;
using CommandHandler = std::function<void(App&, Window&, Invocation)>;

struct Builder {
  std::vector<Plugin> plugins;
  SetupHook setup;
  std::vector<WindowEventHook> window_event_hooks;
  CommandHandler command_handler;
};

struct App {
  Context context;
  std::vector<std::string> args;  // the process arguments, the executable's path first
  std::vector<std::unique_ptr<Window>> windows;
  std::map<std::string, Plugin, std::less<>> plugins;
  std::map<std::type_index, std::shared_ptr<void>> states;
  std::vector<WindowEventHook> window_event_hooks;
  CommandHandler command_handler;
  std::shared_ptr<Tray> tray;
  int exit_code = 0;
};

Builder default_builder();

// Builds the application from the builder and the context and runs its event loop on the calling
// thread. When the loop is ready it creates the configured windows, runs the start-up hook and
// then builds the windows' web views; a failure of the first two is fatal. Returns the exit code
// given to request_exit, after clean-up. Fails when the application cannot be built (no display).
Result<int> run_app(Builder builder, Context context, int argc, char** argv);

// Ends the event loop; run_app then returns the code.
void request_exit(App& app, int code);

// Adds a plugin to the running application; fails when one of that name exists.
Result<void> register_plugin(App& app, Plugin plugin);

Window* get_window(App& app, std::string_view label);

// The state registry: one value per type.
template <class T>
bool manage(App& app, T value) {
  return app.states.emplace(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)))
      .second;
}
template <class T>
T* state(App& app) {
  auto it = app.states.find(std::type_index(typeid(T)));
  return it == app.states.end() ? nullptr : static_cast<T*>(it->second.get());
}

// Writes the message and a line feed to standard error and ends the process with exit code 101.
[[noreturn]] void fatal(std::string_view message);

// Routes GLib and GTK log messages into the program's log at their levels.
void route_glib_log();

}  // namespace plovex::shell
