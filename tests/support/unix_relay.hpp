#pragma once
// A relay from a local socket of its own to a server's local socket, standing in for the path
// between a client and a scheduler. It can run a hook at the moment given bytes from a client
// are about to reach the server, such as to stop the server just before it gets them.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace plovex::test {

class UnixRelay {
 public:
  UnixRelay(std::string server, std::string path)
      : server_(std::move(server)), path_(std::move(path)) {
    ::unlink(path_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = address(path_);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0) {
      throw std::runtime_error("cannot listen on " + path_);
    }
    accepter_ = std::thread([this] { accept_all(); });
  }
  ~UnixRelay() {
    stop_ = true;
    accepter_.join();
    for (auto& t : pairs_) t.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  UnixRelay(const UnixRelay&) = delete;
  UnixRelay& operator=(const UnixRelay&) = delete;

  const std::string& path() const { return path_; }

  // Runs hook once, on the relay's thread, before it forwards the client bytes that complete
  // marker; those bytes and all that follow are forwarded after the hook returns.
  void arm(std::string marker, std::function<void()> hook) {
    std::lock_guard lock(mu_);
    marker_ = std::move(marker);
    hook_ = std::move(hook);
  }

 private:
  static sockaddr_un address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
  }

  void accept_all() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_un addr = address(server_);
      if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr)) {
        ::close(client);
        if (server >= 0) ::close(server);
        continue;
      }
      pairs_.emplace_back([this, client, server] { relay(client, server); });
    }
  }

  // Copies both ways until either side closes, then closes both.
  void relay(int client, int server) {
    std::vector<char> buf(65536);
    std::string tail;  // the client's last bytes, for a marker split between reads
    for (bool open = true; open && !stop_;) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(p[i].fd, buf.data(), buf.size());
        if (n <= 0) {
          open = false;
          break;
        }
        if (i == 0) before_forwarding(tail, buf.data(), static_cast<std::size_t>(n));
        open = write_all(p[1 - i].fd, buf.data(), static_cast<std::size_t>(n));
      }
    }
    ::close(client);
    ::close(server);
  }

  void before_forwarding(std::string& tail, const char* data, std::size_t n) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      if (!hook_) return;
      tail.append(data, n);
      if (tail.find(marker_) == std::string::npos) {
        if (tail.size() > marker_.size()) tail.erase(0, tail.size() - marker_.size());
        return;
      }
      hook = std::move(hook_);
      hook_ = nullptr;
    }
    hook();
  }

  static bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  std::string server_;
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::list<std::thread> pairs_;  // touched by the accepting thread only, then joined
  std::mutex mu_;
  std::string marker_;
  std::function<void()> hook_;
};

}  // namespace plovex::test
