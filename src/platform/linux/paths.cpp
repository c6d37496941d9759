/*
 * Resolves per-user directories on Linux. home_dir prefers a non-empty HOME and otherwise reads
 * the password-database entry of the real user id. xdg_dir honours an XDG variable only when it
 * holds an absolute path, and otherwise falls back to a folder under home. app_data_dir adds the
 * identifier to the data base. executable_path reads the /proc/self/exe link. Each failure travels
 * up as the Result's Error.
 */
#include "platform/paths.hpp"

#include "platform/linux/xdg_dirs.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace plovex::platform {
namespace linux_detail {

Result<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  const uid_t uid = getuid();
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system sets no size, and a 16384-byte buffer is used then.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  const int rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
  if (found && pw.pw_dir && *pw.pw_dir) return std::filesystem::path(pw.pw_dir);
  // rc zero with no entry found means the user simply has none, which is reported apart from a
  // failed lookup.
  if (rc != 0) {
    return Error{fmt::format("cannot read the password database for user id {}: {}", uid,
                             std::strerror(rc))};
  }
  return Error{fmt::format("HOME is not set and user id {} has no password-database entry", uid)};
}

Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  // An empty or relative value is ignored: XDG_DATA_HOME=data falls back to home plus
  // .local/share.
  if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v);
  auto home = home_dir();
  if (!home) return std::move(home).take_error();
  return *home / fallback;
}

}  // namespace linux_detail

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  auto base = linux_detail::xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return std::move(base).take_error();
  return *base / std::string(identifier);
}

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{ec.message()};
  return p;
}

}  // namespace plovex::platform
