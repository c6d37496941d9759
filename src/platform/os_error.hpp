#pragma once
// The system's texts for its error codes.

#include "common/result.hpp"

#include <string>

namespace plovex::platform {

// The system's message for an error code (errno on Linux): "Permission denied".
std::string system_text(int code);

// The message followed by the code: "Permission denied (os error 13)".
std::string os_error_text(int code);
inline Error os_error(int code) {
  return Error{os_error_text(code)};
}

}  // namespace plovex::platform
