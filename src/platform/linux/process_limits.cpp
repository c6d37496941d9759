#include "platform/process_limits.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace plovex::platform {
namespace {

// The kernel refuses a descriptor limit above fs.nr_open, also when the hard limit is unlimited.
rlim_t kernel_open_file_cap() {
  std::ifstream in("/proc/sys/fs/nr_open");
  unsigned long long cap = 0;
  if (in >> cap && cap > 0) return static_cast<rlim_t>(cap);
  return 1048576;  // the kernel's default
}

}  // namespace

Result<std::uint64_t> raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return Error{std::strerror(errno)};
  const rlim_t target = limit.rlim_max == RLIM_INFINITY ? kernel_open_file_cap() : limit.rlim_max;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
    limit.rlim_cur = target;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return Error{std::strerror(errno)};
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace plovex::platform
