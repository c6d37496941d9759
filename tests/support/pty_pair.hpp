#pragma once
// A pseudo-terminal pair standing in for a serial port: the program opens the slave by its path,
// the test reads the master. The test keeps its own slave descriptor open, so the terminal (and
// its settings) outlives every open and close by the code under test.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plovex::test {

class PtyPair {
 public:
  PtyPair() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    char name[128];
    if (ttyname_r(slave_, name, sizeof name) != 0) throw std::runtime_error("ttyname_r failed");
    path_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PtyPair() {
    close_master();
    if (slave_ >= 0) ::close(slave_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& path() const { return path_; }
  int slave() const { return slave_; }
  int master() const { return master_; }

  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Reads whatever the master has, waiting up to wait for the first byte.
  std::vector<std::uint8_t> read_available(std::chrono::milliseconds wait) {
    std::vector<std::uint8_t> out;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return out;
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
      ssize_t n = ::read(master_, buf.data(), buf.size());
      if (n <= 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
  }

  // What the master holds beyond what was read, once the writer has finished: a mark written to
  // the slave after the writer's last byte arrives after all of them, so the read ends at the mark
  // rather than after a fixed wait. Empty when the writer wrote nothing more.
  std::vector<std::uint8_t> read_rest(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    static constexpr std::string_view kMark = "\x02end of the writer's bytes\x03";
    if (::write(slave_, kMark.data(), kMark.size()) != static_cast<ssize_t>(kMark.size())) {
      throw std::runtime_error("cannot write the mark");
    }
    std::vector<std::uint8_t> out;
    const auto ends_with_mark = [&] {
      return out.size() >= kMark.size() &&
             std::equal(kMark.begin(), kMark.end(), out.end() - kMark.size());
    };
    while (!ends_with_mark()) {
      const auto more = read_bytes(1, timeout);
      if (more.empty()) throw std::runtime_error("the mark did not arrive");
      out.insert(out.end(), more.begin(), more.end());
    }
    out.resize(out.size() - kMark.size());
    return out;
  }

  // Reads until n bytes came or timeout passed without a byte; returns what came.
  std::vector<std::uint8_t> read_bytes(std::size_t n, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buf(65536);
    while (out.size() < n) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) break;
      ssize_t got = ::read(master_, buf.data(), std::min(buf.size(), n - out.size()));
      if (got < 0 && errno == EAGAIN) continue;
      if (got <= 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// How many descriptors the process holds.
inline int open_fd_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

}  // namespace plovex::test
