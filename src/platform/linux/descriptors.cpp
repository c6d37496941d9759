/*
 * Creates, closes and marks descriptors close-on-exec so processes started later do not inherit
 * them.
 */
#include "platform/descriptors.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plovex::platform {

Result<int> open_tcp4_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return Error{std::strerror(errno)};
  return fd;
}

void close_descriptor(int fd) {
  (void)::close(fd);
}

void keep_from_children(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  // The new flag is ORed into the current flags. When reading the flags fails, nothing changes.
  if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace plovex::platform
