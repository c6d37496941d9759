#pragma once
// Where tests put their servers: below the ports the kernel hands to outgoing connections, so that
// the many client connections of tests running at the same time never take a port a test chose.

#include <cstdint>
#include <fstream>

namespace plovex::test {

inline constexpr std::uint16_t kFirstTestPort = 10000;

// One past the highest port a test server may use.
inline std::uint16_t test_port_end() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 32768;
  if (!(in >> low) || low <= kFirstTestPort + 1000u || low > 65535u) low = 32768;
  return static_cast<std::uint16_t>(low);
}

}  // namespace plovex::test
