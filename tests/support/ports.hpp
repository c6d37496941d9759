#pragma once
// Where tests put their servers: below the ports the kernel hands to outgoing connections, so that
// the many client connections of tests running at the same time never take a port a test chose.
// Ports are picked at random among them, so that tests running at the same time do not share them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <vector>

namespace plovex::test {

inline constexpr std::uint16_t kFirstTestPort = 10000;

// One past the highest port a test server may use.
inline std::uint16_t test_port_end() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 32768;
  if (!(in >> low) || low <= kFirstTestPort + 1000u || low > 65535u) low = 32768;
  return static_cast<std::uint16_t>(low);
}

// Listening sockets that keep loopback ports taken, so that no server can start there.
class TakenPorts {
 public:
  TakenPorts() = default;
  // Takes `count` consecutive ports that were all free; `first` is the lowest.
  explicit TakenPorts(int count) {
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> pick(kFirstTestPort, test_port_end() - count);
    while (held_.empty()) {
      const auto base = static_cast<std::uint16_t>(pick(rng));
      for (int i = 0; i < count; ++i) {
        if (!take(static_cast<std::uint16_t>(base + i))) {
          release_all();
          break;
        }
      }
      if (!held_.empty()) first = base;
    }
  }
  ~TakenPorts() { release_all(); }
  TakenPorts(const TakenPorts&) = delete;
  TakenPorts& operator=(const TakenPorts&) = delete;

  // Listens on the port; false when it is in use.
  bool take(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0) {
      if (fd >= 0) ::close(fd);
      return false;
    }
    held_.push_back({port, fd});
    return true;
  }
  // Frees one port again.
  void release(std::uint16_t port) {
    const auto it =
        std::find_if(held_.begin(), held_.end(), [port](const Held& h) { return h.port == port; });
    if (it == held_.end()) return;
    ::close(it->fd);
    held_.erase(it);
  }
  void release_all() {
    for (const Held& h : held_) ::close(h.fd);
    held_.clear();
  }
  std::size_t size() const { return held_.size(); }

  std::uint16_t first = 0;

 private:
  struct Held {
    std::uint16_t port;
    int fd;
  };
  std::vector<Held> held_;
};

// The first of `count` consecutive ports that are free now (as many as a start tries, by default).
inline std::uint16_t free_port_range(int count = 10) {
  return TakenPorts(count).first;
}

}  // namespace plovex::test
