#include "config/settings_file.hpp"

#include "config/config_json.hpp"
#include "json/reader.hpp"
#include "logging/log.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace plovex {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "config.json";
constexpr const char* kInvalidName = "config.json.invalid";
constexpr std::string_view kTempPrefix = ".config.json.";
constexpr std::size_t kTempSuffix = 6;  // the XXXXXX of mkostemp

std::atomic<DataSync> g_data_sync{nullptr};

int data_sync(int fd) {
  const DataSync sync = g_data_sync.load(std::memory_order_acquire);
  return sync ? sync(fd) : ::fdatasync(fd);
}

// "<system message> (os error N)".
Error os_error(int code) {
  return Error{std::system_category().message(code) + " (os error " + std::to_string(code) + ")"};
}

// Creates the folder and every missing parent; an existing folder is no error, anything else in
// its place is (EEXIST).
int create_dir_all(const fs::path& dir) {
  if (dir.empty()) return 0;
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int err = errno;
  struct stat st {};
  if (err != ENOENT) return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : err;
  const fs::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return err;
  if (const int e = create_dir_all(parent)) return e;
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  err = errno;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : err;
}

int ensure_folder(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return create_dir_all(dir);
}

mode_t read_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

// The process's file-creation mask, read once without changing it.
mode_t process_umask() {
  static const mode_t mask = read_umask();
  return mask;
}

int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    close();
    fd_ = fd;
  }
  // Closes now and reports the error of close.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

// Reads from the start of the file up to `limit` bytes (one more tells that there are more);
// gives the error of the read.
int read_from_start(int fd, std::size_t limit, std::string& text) {
  text.clear();
  char buf[65536];
  while (text.size() < limit) {
    const std::size_t want = std::min(sizeof buf, limit - text.size());
    const ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(text.size()));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  return 0;
}

// The record in an open regular file, or nothing when the file is longer than the bound, cannot
// be read, is not UTF-8 text or holds no valid record.
std::optional<AppConfig> read_record(int fd) {
  std::string text;
  if (read_from_start(fd, kMaxConfigBytes + 1, text) != 0 || text.size() > kMaxConfigBytes ||
      !json::valid_utf8(text)) {
    return std::nullopt;
  }
  auto record = app_config_from_json(text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// Writes the bytes to a new file in `dir` (mode `mode`, synced) and sets `temp` to its name; the
// caller renames it into place or removes it. Gives the error of the step that failed.
int write_temp(const fs::path& dir, mode_t mode, std::string_view bytes, std::string& temp) {
  temp = (dir / ".config.json.XXXXXX").string();
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) return errno;
  int e = ::fchmod(out.get(), mode) != 0 ? errno : 0;
  if (!e) e = write_all(out.get(), bytes);
  if (!e && data_sync(out.get()) != 0) e = errno;
  if (!e) e = out.close();
  if (e) ::unlink(temp.c_str());
  return e;
}

// Renames the new file over `to`; removes it when that fails.
int put_in_place(const std::string& temp, const fs::path& to) {
  if (::rename(temp.c_str(), to.c_str()) == 0) return 0;
  const int e = errno;
  ::unlink(temp.c_str());
  return e;
}

// Keeps the bytes of a config.json that holds no valid record in config.json.invalid, so that the
// save does not lose the user's text.
Result<void> keep_invalid(const fs::path& folder, const fs::path& file, int fd, mode_t mode) {
  std::string bytes;
  std::string temp;
  const fs::path kept = folder / kInvalidName;
  int e = read_from_start(fd, SIZE_MAX, bytes);
  if (!e) e = write_temp(folder, mode, bytes, temp);
  if (!e) e = put_in_place(temp, kept);
  if (e) return os_error(e);
  log::lib().warn("Settings file {} holds no valid settings; its content is kept in {}",
                  file.string(), kept.string());
  return success();
}

// Writes the whole content into an existing file opened for writing, in place.
Result<void> write_in_place(Fd& fd, const std::string& bytes) {
  if (::ftruncate(fd.get(), 0) != 0) return os_error(errno);
  if (const int e = write_all(fd.get(), bytes)) return os_error(e);
  if (const int e = fd.close()) return os_error(e);
  return success();
}

// The error for an existing config.json that a save must not replace: anything but a regular file,
// and a file that nobody may write (root included).
int refusal(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EPERM;
  if ((st.st_mode & 0222) == 0) return EACCES;
  return 0;
}

}  // namespace

AppConfig load_config(const std::filesystem::path& folder) {
  const fs::path file = folder / kFileName;
  // Only a regular file is opened: a device or a FIFO is never opened, read or waited for.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return AppConfig{};
  Fd in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return AppConfig{};
  auto record = read_record(in.get());
  return record ? std::move(*record) : AppConfig{};
}

Result<void> save_config(const std::filesystem::path& folder, const AppConfig& config) {
  if (const int e = ensure_folder(folder)) return os_error(e);
  fs::path file = folder / kFileName;
  const std::string bytes = app_config_to_pretty_json(config);

  // A link named config.json keeps pointing at the file it names: replace that file. A link that
  // names nothing is not replaced either.
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    fs::path target = fs::canonical(file, ec);
    if (ec) return os_error(ec.value());
    file = std::move(target);
  }

  // The existing file must be a regular file that accepts writing (a read-only config.json
  // refuses the save and keeps its content, which replacing it by rename would not); its mode
  // carries over.
  mode_t mode = 0666 & ~process_umask();
  Fd existing;
  if (::stat(file.c_str(), &st) == 0) {
    if (const int e = refusal(st)) return os_error(e);
    existing.reset(::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (existing.get() < 0) return os_error(errno);
    if (::fstat(existing.get(), &st) != 0) return os_error(errno);
    if (const int e = refusal(st)) return os_error(e);
    mode = st.st_mode & 07777;
    if (!read_record(existing.get())) {
      if (auto kept = keep_invalid(folder, file, existing.get(), mode); !kept) return kept;
    }
  } else if (errno != ENOENT) {
    return os_error(errno);
  }

  // Write a new file beside it and rename it over config.json, so that no reader and no other
  // save ever sees a partial file, and a failed write leaves the old settings in place.
  std::string temp;
  if (const int e = write_temp(file.parent_path(), mode, bytes, temp)) {
    // A folder that takes no new files still lets a writable config.json be rewritten in place.
    if ((e == EACCES || e == EPERM) && existing.get() >= 0) return write_in_place(existing, bytes);
    return os_error(e);
  }
  existing.close();
  if (const int e = put_in_place(temp, file)) return os_error(e);
  return success();
}

void remove_stale_temp_files(const std::filesystem::path& folder, std::chrono::seconds age) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::time_t cutoff = std::time(nullptr) - age.count();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() != kTempPrefix.size() + kTempSuffix || !name.starts_with(kTempPrefix)) continue;
    bool pattern = true;
    for (const char c : name.substr(kTempPrefix.size())) {
      pattern =
          pattern && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    }
    struct stat st {};
    if (!pattern || ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_mtime < cutoff) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

void set_data_sync(DataSync sync) {
  g_data_sync.store(sync, std::memory_order_release);
}

}  // namespace plovex
