#include "platform/serial_io.hpp"

#include "platform/linux/termios2_compat.hpp"
#include "platform/os_error.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

namespace plovex::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Raw 8N1 without flow control; the modem status lines are ignored so that a missing carrier
// never blocks a write.
int configure_line(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return errno;
  t.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return errno;
  return 0;
}

int set_speed(int fd, std::uint32_t baud) {
  if (baud == 0) return EINVAL;  // B0 would mean "hang up", not a rate
  if (int err = linux_compat::set_line_speed(fd, baud)) return err;
  // Drivers answer a rate they cannot run with another one instead of an error.
  std::uint32_t actual = 0;
  if (int err = linux_compat::get_line_speed(fd, actual)) return err;
  return actual == baud ? 0 : EINVAL;
}

int clear_dtr_rts(int fd) {
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMBIC, &lines) == 0) return 0;
  // Devices without modem lines (pseudo-terminals among them) have nothing to clear.
  if (errno == ENOTTY || errno == EOPNOTSUPP) return 0;
  return errno;
}

}  // namespace

SerialPort::SerialPort(SerialPort&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

SerialPort::~SerialPort() {
  close();
}

void SerialPort::close() {
  if (fd_ < 0) return;
  // The exclusive flag belongs to the terminal, not to this descriptor: clear it, or it would
  // outlive the job while anyone else keeps the terminal open.
  ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // also releases the flock
  fd_ = -1;
}

Result<SerialPort> SerialPort::open(const std::string& path, std::uint32_t baud_rate) {
  // The system would open the device named by the part before the NUL.
  if (path.find('\0') != std::string::npos) return Error{system_text(EINVAL)};
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Error{system_text(errno)};
  // TIOCEXCL does not stop root, the flock does; whichever notices, a held port reads as busy.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return Error{system_text(err)};
  }
  // Root gets past another program's TIOCEXCL at open; the flag itself still tells.
  int exclusive = 0;
  if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    ::close(fd);
    return Error{system_text(EBUSY)};
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    int err = errno;
    ::close(fd);
    return Error{system_text(err)};
  }
  SerialPort port(fd);
  int err = configure_line(fd);
  if (err == 0) err = set_speed(fd, baud_rate);
  if (err == 0) err = clear_dtr_rts(fd);
  if (err != 0) return Error{system_text(err)};  // port closes on the way out
  return port;
}

Result<void> SerialPort::write_all(std::span<const std::uint8_t> data,
                                   std::chrono::milliseconds timeout) {
  std::size_t done = 0;
  auto last_progress = Clock::now();
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      last_progress = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return os_error(errno);
    // The output buffer is full: wait for room, but no longer than timeout since the last byte.
    auto left = timeout -
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_progress);
    if (left.count() <= 0) return Error{"failed to write whole buffer"};
    pollfd p{fd_, POLLOUT, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) return os_error(errno);
    if (r > 0 && (p.revents & POLLNVAL)) return os_error(EBADF);
  }
  return success();
}

Result<void> SerialPort::drain(std::chrono::milliseconds timeout) {
  class PortQueue final : public detail::OutputQueue {
   public:
    explicit PortQueue(int fd) : fd_(fd) {}
    int queued(int& bytes) override { return ioctl(fd_, TIOCOUTQ, &bytes) == 0 ? 0 : errno; }
    int drain() override { return tcdrain(fd_) == 0 ? 0 : errno; }
    Clock::time_point now() override { return Clock::now(); }
    void pause(std::chrono::milliseconds duration) override {
      std::this_thread::sleep_for(duration);
    }

   private:
    int fd_;
  } queue(fd_);
  return detail::flush_output(queue, timeout);
}

namespace detail {

Result<void> flush_output(OutputQueue& queue, std::chrono::milliseconds timeout) {
  // tcdrain alone would wait for ever on a device that stops sending: watch the queue shrink
  // first, and leave tcdrain only the bytes the driver no longer counts.
  constexpr auto kPoll = std::chrono::milliseconds(10);
  int smallest = -1;
  auto last_progress = queue.now();
  for (;;) {
    int bytes = 0;
    int err = queue.queued(bytes);
    if (err == EINTR) continue;
    if (err != 0 || bytes <= 0) break;  // a driver that cannot tell is left to tcdrain
    auto now = queue.now();
    if (smallest < 0 || bytes < smallest) {
      smallest = bytes;
      last_progress = now;
    }
    auto left =
        timeout - std::chrono::duration_cast<std::chrono::milliseconds>(now - last_progress);
    if (left.count() <= 0) return os_error(ETIMEDOUT);
    queue.pause(std::min(kPoll, left));
  }
  for (;;) {
    int err = queue.drain();
    if (err == 0) return success();
    if (err != EINTR) return os_error(err);
  }
}

}  // namespace detail

}  // namespace plovex::platform
