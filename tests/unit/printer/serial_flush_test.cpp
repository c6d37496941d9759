// The flush after a serial job's writes, on a queue that stands in for the driver's.

#include "platform/serial_io.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace plovex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A driver's output queue in virtual time: its content is a function of the time since the
// flush began; pauses move the time on.
class FakeQueue final : public platform::detail::OutputQueue {
 public:
  explicit FakeQueue(std::function<int(Clock::duration)> bytes_at)
      : bytes_at_(std::move(bytes_at)) {}

  int queued(int& bytes) override {
    if (queued_error != 0) return queued_error;
    bytes = bytes_at_(now_ - Clock::time_point{});
    return 0;
  }
  int drain() override {
    ++drains;
    return drain_error;
  }
  Clock::time_point now() override { return now_; }
  void pause(std::chrono::milliseconds duration) override { now_ += duration; }

  Clock::duration elapsed() const { return now_ - Clock::time_point{}; }

  int queued_error = 0;
  int drain_error = 0;
  int drains = 0;

 private:
  std::function<int(Clock::duration)> bytes_at_;
  Clock::time_point now_{};
};

constexpr auto kTimeout = std::chrono::milliseconds(5000);
const std::string kTimedOut = "Connection timed out (os error 110)";

TEST(SerialFlush, QueueThatStopsDrainingTimesOut) {
  // Never sends a byte.
  FakeQueue stuck([](Clock::duration) { return 100; });
  EXPECT_EQ(platform::detail::flush_output(stuck, kTimeout).error(), kTimedOut);
  EXPECT_GE(stuck.elapsed(), kTimeout);
  EXPECT_LT(stuck.elapsed(), kTimeout + 100ms);
  EXPECT_EQ(stuck.drains, 0);

  // Sends half, then stops: the time-out counts from the last byte that went out.
  FakeQueue stalls(
      [](Clock::duration t) { return t < 3s ? 100 - static_cast<int>(t / 60ms) : 50; });
  EXPECT_EQ(platform::detail::flush_output(stalls, kTimeout).error(), kTimedOut);
  EXPECT_GE(stalls.elapsed(), 3s + kTimeout - 100ms);
  EXPECT_LT(stalls.elapsed(), 3s + kTimeout + 100ms);
}

TEST(SerialFlush, SlowQueueIsWaitedFor) {
  // One byte every 4 seconds, as at a very low rate: 200 s for 50 bytes, never 5 s without one.
  FakeQueue slow([](Clock::duration t) { return std::max(0, 50 - static_cast<int>(t / 4s)); });
  ASSERT_TRUE(platform::detail::flush_output(slow, kTimeout).ok());
  EXPECT_GE(slow.elapsed(), 200s);
  EXPECT_EQ(slow.drains, 1);

  FakeQueue empty([](Clock::duration) { return 0; });
  ASSERT_TRUE(platform::detail::flush_output(empty, kTimeout).ok());
  EXPECT_EQ(empty.elapsed(), Clock::duration{});
  EXPECT_EQ(empty.drains, 1);
}

TEST(SerialFlush, DrainErrorsAndDriversWithoutAQueueCount) {
  FakeQueue failing([](Clock::duration) { return 0; });
  failing.drain_error = EIO;
  EXPECT_EQ(platform::detail::flush_output(failing, kTimeout).error(),
            "Input/output error (os error 5)");

  FakeQueue uncounted([](Clock::duration) { return 100; });
  uncounted.queued_error = ENOTTY;
  ASSERT_TRUE(platform::detail::flush_output(uncounted, kTimeout).ok());
  EXPECT_EQ(uncounted.drains, 1);
}

}  // namespace
}  // namespace plovex
