#include "config/settings_file.hpp"

#include "config/config_json.hpp"
#include "json/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace plovex {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "config.json";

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

// The process's file-creation mask, read without changing it.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

int write_all(int fd, const std::string& bytes) {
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
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

// Writes the whole content into an existing file opened for writing, in place.
Result<void> write_in_place(Fd& fd, const std::string& bytes) {
  if (::ftruncate(fd.get(), 0) != 0) return os_error(errno);
  if (const int e = write_all(fd.get(), bytes)) return os_error(e);
  if (const int e = fd.close()) return os_error(e);
  return success();
}

}  // namespace

AppConfig load_config(const std::filesystem::path& folder) {
  const fs::path file = folder / kFileName;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return AppConfig{};
  // A file that cannot be read, or is not UTF-8 text, counts as empty, which the reader refuses.
  std::string text;
  Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (in.get() >= 0) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(in.get(), buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        text.clear();
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (!json::valid_utf8(text)) text.clear();
  auto record = app_config_from_json(text);
  return record ? std::move(*record) : AppConfig{};
}

Result<void> save_config(const std::filesystem::path& folder, const AppConfig& config) {
  if (const int e = create_dir_all(folder)) return os_error(e);
  fs::path file = folder / kFileName;
  const std::string bytes = app_config_to_pretty_json(config);

  // A link named config.json keeps pointing at the file it names: replace that file.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(file, ec))) {
    const fs::path target = fs::canonical(file, ec);
    if (!ec) file = target;
  }

  // The existing file must accept writing (a read-only config.json refuses the save and keeps
  // its content, which replacing it by rename would not); its mode carries over.
  Fd existing(::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  mode_t mode = 0666 & ~current_umask();
  if (existing.get() < 0) {
    if (errno != ENOENT) return os_error(errno);
  } else {
    struct stat st {};
    if (::fstat(existing.get(), &st) == 0) mode = st.st_mode & 07777;
  }

  // Write a new file beside it and rename it over config.json, so that no reader and no other
  // save ever sees a partial file, and a failed write leaves the old settings in place.
  std::string temp = (file.parent_path() / ".config.json.XXXXXX").string();
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  Fd out(::mkostemp(name.data(), O_CLOEXEC));
  if (out.get() < 0) {
    const int e = errno;
    // A folder that takes no new files still lets a writable config.json be rewritten in place.
    if ((e == EACCES || e == EPERM) && existing.get() >= 0) return write_in_place(existing, bytes);
    return os_error(e);
  }
  existing.close();
  temp.assign(name.data());
  const auto fail = [&temp](int e) {
    ::unlink(temp.c_str());
    return os_error(e);
  };
  if (::fchmod(out.get(), mode) != 0) return fail(errno);
  if (const int e = write_all(out.get(), bytes)) return fail(e);
  if (::fdatasync(out.get()) != 0) return fail(errno);
  if (const int e = out.close()) return fail(e);
  if (::rename(temp.c_str(), file.c_str()) != 0) return fail(errno);
  return success();
}

}  // namespace plovex
