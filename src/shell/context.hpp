#pragma once
// The application context: everything the shell is built from, fixed when the program is built.

#include "common/result.hpp"
#include "shell/embedded.hpp"
#include "shell/permissions.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plovex::shell {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // path of the page among the page files
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool javascript = true;
};

struct SecurityConfig {
  std::optional<std::string> csp;
  bool freeze_prototype = false;
  bool asset_protocol = false;
  bool global_object = false;
};

struct PackageInfo {
  std::string name;
  std::string version;
  int major = 0, minor = 0, patch = 0;
  std::vector<std::string> authors;
  std::string description;
};

// An RGBA image, rows from the top, four bytes a pixel.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct Context {
  Identity identity;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::string dev_url;
  std::string frontend_dist;
  PackageInfo package;
  Icon default_window_icon;
  // The window's icon at its installed sizes, PNG images; the default icon stands for its own size.
  std::span<const EmbeddedFile> window_icon_files;
  std::span<const EmbeddedFile> page_files;
  PermissionTable permissions;
};

// Builds the context from the compiled-in configuration files and the given page files. The
// configuration is constant, so a failure means a broken build.
Result<Context> build_context(std::span<const EmbeddedFile> page_files);

// The program's 32 by 32 window and tray icon.
Icon make_app_icon();

}  // namespace plovex::shell
