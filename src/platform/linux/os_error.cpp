#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace plovex::platform {

std::string system_text(int code) {
  char buf[256];
  // GNU strerror_r: returns the text, which may or may not live in buf.
  return strerror_r(code, buf, sizeof buf);
}

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", system_text(code), code);
}

}  // namespace plovex::platform
