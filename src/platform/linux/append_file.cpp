/*
 * Opens the log file on Linux with O_APPEND and close-on-exec, creating it when missing. Moves
 * hand the descriptor over and leave -1 behind, and close skips -1, so each descriptor is closed
 * once.
 */
#include "platform/append_file.hpp"

#include "platform/os_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace plovex::platform {

Result<AppendFile> AppendFile::open(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return Error{system_text(errno)};
  return AppendFile(fd);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() {
  close();
}

void AppendFile::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void AppendFile::append(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // The loop is needed because write may accept fewer bytes than given. An interrupted call is
  // retried, and any other error or a zero-byte write drops the rest of the line.
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace plovex::platform
