#pragma once
// A TCP listener on 127.0.0.1 that keeps the bytes of each connection it accepted, standing in
// for a network printer. Connections are served one after the other until the peer closes.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace plovex::test {

class TcpSink {
 public:
  TcpSink() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len)) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TcpSink() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  TcpSink(const TcpSink&) = delete;
  TcpSink& operator=(const TcpSink&) = delete;

  std::uint16_t port() const { return port_; }

  // Waits until count connections have ended, or timeout; returns the bytes of all so far.
  std::vector<std::vector<std::uint8_t>> wait_for(std::size_t count,
                                                  std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return done_.size() >= count; });
    return done_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::vector<std::uint8_t> bytes;
      std::vector<std::uint8_t> buf(65536);
      while (!stop_) {
        pollfd c{conn, POLLIN, 0};
        if (::poll(&c, 1, 20) <= 0) continue;
        ssize_t n = ::read(conn, buf.data(), buf.size());
        if (n <= 0) break;
        bytes.insert(bytes.end(), buf.begin(), buf.begin() + n);
      }
      ::close(conn);
      std::lock_guard lock(mutex_);
      done_.push_back(std::move(bytes));
      changed_.notify_all();
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::uint8_t>> done_;
};

}  // namespace plovex::test
