#pragma once
// Line speeds through the kernel's termios2, kept apart from glibc's <termios.h>, whose struct
// termios clashes with the kernel's.

#include <cstdint>

namespace plovex::platform::linux_compat {

// Sets the input and output speed of the terminal fd to baud: a standard rate by its B constant,
// any other through BOTHER. Returns 0 or an errno value.
int set_line_speed(int fd, std::uint32_t baud);

// Reads the output speed of the terminal fd into baud. Returns 0 or an errno value.
int get_line_speed(int fd, std::uint32_t& baud);

}  // namespace plovex::platform::linux_compat
