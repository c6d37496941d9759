#include "platform/atomic_file.hpp"

#include "platform/os_error.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <system_error>
#include <utility>

namespace plovex::platform {
namespace {

namespace fs = std::filesystem;

std::atomic<DataSync> g_data_sync{nullptr};

int data_sync(int fd) {
  const DataSync sync = g_data_sync.load(std::memory_order_acquire);
  return sync ? sync(fd) : ::fdatasync(fd);
}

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
  // Closes now and reports the error of close.
  int close() {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

// Reads from the start of the file up to `limit` bytes; gives the error of the read.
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

// Writes the bytes to a new file in `dir` (mode `mode`, synced) and sets `temp` to its name; the
// caller renames it into place or removes it. Gives the error of the step that failed.
int write_temp(const fs::path& dir, std::string_view prefix, mode_t mode, std::string_view bytes,
               std::string& temp) {
  temp = (dir / (std::string(prefix) + "XXXXXX")).string();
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

// The error for an existing file that must not be replaced: anything but a regular file, and a
// file that nobody may write (root included).
int refusal(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EPERM;
  if ((st.st_mode & 0222) == 0) return EACCES;
  return 0;
}

}  // namespace

Result<void> create_folders(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return success();
  if (const int e = create_dir_all(dir)) return os_error(e);
  return success();
}

std::optional<std::string> read_regular_file(const fs::path& file, std::size_t limit) {
  // Only a regular file is opened: a device or a FIFO is never opened, read or waited for.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Fd in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  if (read_from_start(in.get(), limit, text) != 0) return std::nullopt;
  return text;
}

Result<void> write_file_replacing(const fs::path& to, std::string_view temp_prefix, unsigned mode,
                                  std::string_view bytes) {
  std::string temp;
  int e = write_temp(to.parent_path(), temp_prefix, static_cast<mode_t>(mode), bytes, temp);
  if (!e) e = put_in_place(temp, to);
  if (e) return os_error(e);
  return success();
}

ReplacedFile::ReplacedFile(fs::path path, int fd, unsigned mode)
    : path_(std::move(path)), fd_(fd), mode_(mode) {}

ReplacedFile::ReplacedFile(ReplacedFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), mode_(other.mode_) {}

ReplacedFile& ReplacedFile::operator=(ReplacedFile&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    mode_ = other.mode_;
  }
  return *this;
}

ReplacedFile::~ReplacedFile() {
  close();
}

void ReplacedFile::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<ReplacedFile> ReplacedFile::open(const fs::path& file) {
  // A link keeps pointing at the file it names: that file is replaced. A link that names nothing
  // is not replaced either.
  fs::path target = file;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    fs::path resolved = fs::canonical(target, ec);
    if (ec) return os_error(ec.value());
    target = std::move(resolved);
  }
  if (::stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return os_error(errno);
    return ReplacedFile(std::move(target), -1, 0666 & ~process_umask());
  }
  // Checked before the open and again on the open file, which may have been swapped in between.
  if (const int e = refusal(st)) return os_error(e);
  const int fd = ::open(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return os_error(errno);
  ReplacedFile existing(std::move(target), fd, 0);
  if (::fstat(fd, &st) != 0) return os_error(errno);
  if (const int e = refusal(st)) return os_error(e);
  existing.mode_ = st.st_mode & 07777;
  return existing;
}

Result<std::string> ReplacedFile::read(std::size_t limit) const {
  std::string text;
  if (const int e = read_from_start(fd_, limit, text)) return os_error(e);
  return text;
}

Result<void> ReplacedFile::replace(std::string_view temp_prefix, std::string_view bytes) {
  std::string temp;
  if (const int e =
          write_temp(path_.parent_path(), temp_prefix, static_cast<mode_t>(mode_), bytes, temp)) {
    // A folder that takes no new files still lets a writable file be rewritten in place.
    if ((e != EACCES && e != EPERM) || fd_ < 0) return os_error(e);
    Fd in_place(std::exchange(fd_, -1));
    if (::ftruncate(in_place.get(), 0) != 0) return os_error(errno);
    if (const int w = write_all(in_place.get(), bytes)) return os_error(w);
    if (const int c = in_place.close()) return os_error(c);
    return success();
  }
  close();
  if (const int e = put_in_place(temp, path_)) return os_error(e);
  return success();
}

void remove_old_files(const fs::path& folder, bool (*matches)(std::string_view name),
                      std::chrono::seconds age) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::time_t cutoff = std::time(nullptr) - age.count();
  while (const dirent* entry = ::readdir(dir)) {
    if (!matches(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_mtime < cutoff) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

void set_data_sync(DataSync sync) {
  g_data_sync.store(sync, std::memory_order_release);
}

}  // namespace plovex::platform
