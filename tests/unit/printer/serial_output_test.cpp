/*
 * Sends serial jobs to the slave end of a pseudo-terminal pair and checks, from the master end,
 * what arrives and how the line was set. Large jobs are read on a second thread while the job
 * runs, because the slave only buffers so much. The other tests pin the exact error texts, refuse
 * a port that is already held, and count descriptors.
 */
#include "printer/printer_output.hpp"

#include "platform/linux/termios2_compat.hpp"
#include "support/pty_pair.hpp"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <termios.h>

#include <fstream>
#include <future>

namespace plovex {
namespace {

using namespace std::chrono_literals;
using test::PtyPair;

// The baud defaults to 9600; passing nullopt as the port exercises the no-port error.
AppConfig serial_config(std::optional<std::string> port, std::uint32_t baud = 9600) {
  AppConfig config;
  config.printer_kind = PrinterKind::serial;
  config.printer_port = std::move(port);
  config.baud_rate = baud;
  config.usb_vid = 0x0001;  // ignored on this road
  return config;
}

// Each filler byte is (i * 7919) >> 3 cut to 8 bits. For example, i = 1 gives 989, which is stored
// as 221 (0xDD).
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  return bytes;
}

// Sends the job while the test reads the master, and returns what arrived.
std::vector<std::uint8_t> send_and_read(PtyPair& pty, const AppConfig& config,
                                        const std::vector<std::uint8_t>& data) {
  // The reader starts before the job so that a job larger than the terminal's buffer can finish.
  // It stops after data.size() bytes or 10 s.
  auto reader = std::async(std::launch::async, [&] { return pty.read_bytes(data.size(), 10s); });
  auto r = send_to_printer(config, data);
  EXPECT_TRUE(r.ok()) << r.error();
  return reader.get();
}

TEST(SerialOutput, BytesArriveUnchangedAndInFull) {
  // NUL, CR, LF, XON, XOFF, ETX, EOT, SUB and DEL are bytes a terminal would otherwise translate
  // or act on. Getting them back unchanged shows the line is raw.
  std::vector<std::uint8_t> special = {0x00, 0x1B, 0x40, 0xFF, 0x0A, 0x0D, 0x11, 0x13,
                                       0x03, 0x04, 0x1A, 0x7F, 0x0A, 0x0A, 0x1D, 0x56};
  for (const auto& data : {special, pattern(1 << 20)}) {
    PtyPair pty;
    EXPECT_EQ(send_and_read(pty, serial_config(pty.path()), data), data) << data.size();
    EXPECT_TRUE(pty.read_rest().empty());
  }
}

// Each rate is set by a one-byte job and then read back from the slave. The expected settings are
// 8N1, no flow control, and no input, output or line processing. 250000 and 31337 have no B
// constant, so get_line_speed reads the real rate.
TEST(SerialOutput, LineSettings) {
  for (std::uint32_t baud : {9600u, 115200u, 250000u, 31337u}) {
    PtyPair pty;
    send_and_read(pty, serial_config(pty.path(), baud), {0x41});
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << baud;
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << baud;
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD)) << baud;
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u) << baud;
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << baud;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << baud;
    std::uint32_t speed = 0;
    ASSERT_EQ(platform::linux_compat::get_line_speed(pty.slave(), speed), 0);
    EXPECT_EQ(speed, baud);
    if (baud == 9600) {
      EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    }
  }
}

// A regular file opens but is not a terminal, hence the ioctl error. A zero baud and a path with
// an embedded NUL both give Invalid argument.
TEST(SerialOutput, OpenFailures) {
  std::string plain_file = ::testing::TempDir() + "plovex-serial-plain-file";
  std::ofstream(plain_file) << "not a terminal";
  PtyPair pty;
  struct Case {
    AppConfig config;
    std::string message;
  } cases[] = {
      {serial_config(std::nullopt), "No printer port configured"},
      {serial_config("/dev/plovex-no-such-port"),
       "Cannot open /dev/plovex-no-such-port: No such file or directory"},
      {serial_config(plain_file), "Cannot open " + plain_file + ": Inappropriate ioctl for device"},
      {serial_config(pty.path(), 0), "Cannot open " + pty.path() + ": Invalid argument"},
      // Not the device named by the text before the NUL.
      {serial_config(pty.path() + std::string("\0x", 2)),
       "Cannot open " + pty.path() + std::string("\0x", 2) + ": Invalid argument"},
  };
  for (const auto& c : cases) {
    // An empty job opens the port all the same.
    for (const auto& data : {std::vector<std::uint8_t>{}, pattern(3)}) {
      auto r = send_to_printer(c.config, data);
      ASSERT_FALSE(r.ok()) << c.message;
      EXPECT_EQ(r.error(), c.message);
    }
  }
  // The zero-baud and NUL cases name this slave, yet nothing reached it.
  EXPECT_TRUE(pty.read_rest().empty());
}

TEST(SerialOutput, EmptyJobSucceedsAndSendsNothing) {
  PtyPair pty;
  ASSERT_TRUE(send_to_printer(serial_config(pty.path()), {}).ok());
  EXPECT_TRUE(pty.read_rest().empty());
}

// The first job is stuck on a full output buffer while it holds the port.
TEST(SerialOutput, SecondJobOnAHeldPortFails) {
  PtyPair pty;
  auto data = pattern(1 << 20);
  // The test reads nothing until the second job has been tried, so the first job stays blocked
  // mid-write and holds the port.
  auto first = std::async(std::launch::async,
                          [&] { return send_to_printer(serial_config(pty.path()), data); });
  auto head = pty.read_bytes(1, 5s);  // the first job has the port open now
  ASSERT_EQ(head.size(), 1u);
  auto second = send_to_printer(serial_config(pty.path()), pattern(8));
  EXPECT_EQ(second.error(), "Cannot open " + pty.path() + ": Device or resource busy");
  // Draining the remaining 1048575 bytes lets the first job finish. Its full output must equal the
  // data, showing the refused job added nothing.
  auto rest = pty.read_bytes(data.size() - 1, 10s);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get().ok());
  head.insert(head.end(), rest.begin(), rest.end());
  EXPECT_EQ(head, data);
  // Released: a third job goes through.
  EXPECT_EQ(send_and_read(pty, serial_config(pty.path()), pattern(8)), pattern(8));
}

// Another program holding the port with TIOCEXCL alone (no flock) still makes it busy, also for
// root, and the job leaves that program's flag alone.
TEST(SerialOutput, PortHeldExclusivelyByAnotherProgramIsBusy) {
  PtyPair pty;
  ASSERT_EQ(ioctl(pty.slave(), TIOCEXCL), 0);
  EXPECT_EQ(send_to_printer(serial_config(pty.path()), pattern(8)).error(),
            "Cannot open " + pty.path() + ": Device or resource busy");
  // The refused job must not clear the flag that the other holder set.
  int exclusive = 0;
  ASSERT_EQ(ioctl(pty.slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_NE(exclusive, 0);
  ASSERT_EQ(ioctl(pty.slave(), TIOCNXCL), 0);
  EXPECT_EQ(send_and_read(pty, serial_config(pty.path()), pattern(8)), pattern(8));
  // A finished job leaves the terminal open to others.
  ASSERT_EQ(ioctl(pty.slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
}

// Nobody reads, so the 1 MiB write stalls. The job must give up on its own within the 30 s the
// test allows.
TEST(SerialOutput, ReaderThatStopsReadingTimesOut) {
  PtyPair pty;
  auto job = std::async(std::launch::async, [&] {
    return send_to_printer(serial_config(pty.path()), pattern(1 << 20));
  });
  ASSERT_EQ(job.wait_for(30s), std::future_status::ready) << "the write time-out did not fire";
  EXPECT_EQ(job.get().error(), "Write to " + pty.path() + " failed: failed to write whole buffer");
}

TEST(SerialOutput, WriteErrorCarriesTheSystemCode) {
  PtyPair pty;
  auto job = std::async(std::launch::async, [&] {
    return send_to_printer(serial_config(pty.path()), pattern(1 << 20));
  });
  // Waiting for one byte ensures the job is mid-write when the master closes. The next write then
  // fails with EIO.
  ASSERT_EQ(pty.read_bytes(1, 5s).size(), 1u);
  pty.close_master();  // the line goes away under the job
  ASSERT_EQ(job.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(job.get().error(),
            "Write to " + pty.path() + " failed: Input/output error (os error 5)");
}

// The count is taken after the pair is open. A thousand 64-byte jobs (64000 bytes) must leave the
// count unchanged.
TEST(SerialOutput, ThousandJobsLeaveNoDescriptorOpen) {
  PtyPair pty;
  int before = test::open_fd_count();
  auto data = pattern(64);
  auto reader =
      std::async(std::launch::async, [&] { return pty.read_bytes(1000 * data.size(), 10s); });
  for (int i = 0; i < 1000; ++i) {
    auto r = send_to_printer(serial_config(pty.path()), data);
    ASSERT_TRUE(r.ok()) << i << ": " << r.error();
  }
  EXPECT_EQ(reader.get().size(), 1000 * data.size());
  EXPECT_EQ(test::open_fd_count(), before);
}

}  // namespace
}  // namespace plovex
