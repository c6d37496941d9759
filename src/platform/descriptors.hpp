#pragma once
// Descriptors kept from the processes that this program starts (the web view's own processes
// among them): a listening socket that a child inherits stays bound after the server closes it.

#include "common/result.hpp"

namespace plovex::platform {

// A new IPv4 TCP socket that started processes do not inherit; the system's message on failure.
Result<int> open_tcp4_socket();

void close_descriptor(int fd);

// Keeps an open descriptor from the processes started after this call.
void keep_from_children(int fd);

}  // namespace plovex::platform
