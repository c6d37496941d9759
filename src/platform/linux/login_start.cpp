/*
 * Manages an XDG autostart desktop file for a login-start entry. enable builds the Exec line,
 * quoting the executable always and other arguments only when needed. It then escapes the values
 * and writes through a .tmp file that is renamed into place. disable deletes the file.
 * is_login_start_enabled reports true when the file exists, unless its [Desktop Entry] group sets
 * Hidden=true.
 */
#include "platform/login_start.hpp"

#include "platform/linux/xdg_dirs.hpp"
#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

// Start at login through an XDG autostart file: <config home>/autostart/<name>.desktop.
namespace plovex::platform {
namespace {

Result<std::filesystem::path> entry_path(const LoginStartEntry& entry) {
  auto config = linux_detail::xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return std::move(config).take_error();
  // Example: with config home /h/.config and name Foo, the path is
  // /h/.config/autostart/Foo.desktop.
  return *config / "autostart" / (entry.name + ".desktop");
}

// One argument of an Exec key: quoted, with the characters that the Desktop Entry rules reserve
// inside quotes escaped, and '%' doubled (field codes).
std::string quote_exec_arg(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    // Example: 50% off becomes the quoted text "50%% off", and a$b becomes "a\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

bool needs_quoting(const std::string& arg) {
  if (arg.empty()) return true;
  for (char c : arg) {
    // Spaces, quotes, shell metacharacters, percent and equals signs force quoting. An empty
    // argument is quoted too, so it still counts as an argument.
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`%=", c)) return true;
  }
  return false;
}

// The string-value escapes of a desktop file, applied to the whole Exec value.
std::string escape_value(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Result<void> enable_login_start(const LoginStartEntry& entry) {
  auto path = entry_path(entry);
  if (!path) return std::move(path).take_error();
  // escape_value runs after the quoting, so each backslash added by quote_exec_arg is doubled in
  // the file.
  std::string exec = quote_exec_arg(entry.executable.string());
  for (const auto& a : entry.args) exec += " " + (needs_quoting(a) ? quote_exec_arg(a) : a);
  std::ostringstream body;
  body << "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" << escape_value(entry.name)
       << "\nComment=" << escape_value(entry.name) << " start-up\nExec=" << escape_value(exec)
       << "\nStartupNotify=false\nTerminal=false\n";

  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return os_error(ec.value());
  // Writing beside the final file and then renaming means a reader never sees a half-written
  // entry. The rename replaces any existing file.
  const auto tmp = path->string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return os_error(errno);
    out << body.str();
    out.flush();
    // A failed write reports errno, or EIO when errno is zero.
    if (!out) return os_error(errno ? errno : EIO);
  }
  std::filesystem::rename(tmp, *path, ec);
  if (ec) {
    std::filesystem::remove(tmp);
    return os_error(ec.value());
  }
  return success();
}

Result<void> disable_login_start(const LoginStartEntry& entry) {
  auto path = entry_path(entry);
  if (!path) return std::move(path).take_error();
  std::error_code ec;
  // Removing a missing file is no error, because remove with an error code just returns false in
  // that case.
  std::filesystem::remove(*path, ec);
  if (ec) return os_error(ec.value());
  return success();
}

Result<bool> is_login_start_enabled(const LoginStartEntry& entry) {
  auto path = entry_path(entry);
  if (!path) return std::move(path).take_error();
  std::ifstream in(*path);
  if (!in) {
    // No file means the entry is off.
    if (errno == ENOENT) return false;
    return os_error(errno);
  }
  bool in_main_group = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '[') {
      // Each group header decides whether the lines after it belong to the main group. Keys in
      // other groups are ignored.
      in_main_group = line == "[Desktop Entry]";
    } else if (in_main_group && line.rfind("Hidden", 0) == 0) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      while (!key.empty() && key.back() == ' ') key.pop_back();
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // Spaces around '=' are trimmed, so "Hidden = true" also disables. A key that only begins
      // with Hidden, such as HiddenX, fails this check.
      if (key == "Hidden" && value == "true") return false;
    }
  }
  // A readable file without Hidden=true in its main group counts as enabled.
  return true;
}

}  // namespace plovex::platform
