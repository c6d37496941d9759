/*
 * Tests the request handlers directly, running each coroutine to completion on a runtime through
 * test::run_on and checking the Reply fields, the shared AppState and the captured log lines. The
 * PrintHandler fixture gives every test a temporary config folder and a fake printer port. It
 * takes the print job as a callable, so each test chooses the bytes received, failures, exceptions
 * and timing. Latches, a SyncGate on saves and the state mutex's count of waiters fix where a job
 * stands relative to the state lock and the runtime's threads.
 */
#include "server/handlers.hpp"

#include "config/settings_file.hpp"
#include "support/log_capture.hpp"
#include "support/run_on.hpp"
#include "support/sync_gate.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

namespace plovex::server {
namespace {

namespace asio = boost::asio;
using test::LogLine;
using namespace std::chrono_literals;

// The log target that every expected LogLine from the handlers carries.
const std::string kServer(log::kServerTarget);

// A set port wins, even an empty one; otherwise a vendor id gives "USB:" with the ids in four
// upper-case hex digits and a missing product id as 0000. A product id alone gives nothing, and
// the printer kind never matters; for example, 0xabcd with 0x0e15 gives "USB:ABCD:0E15".
TEST(PrinterText, NamesThePortThenTheUsbIdsThenNothing) {
  struct Case {
    std::optional<std::string> port;
    std::optional<std::uint16_t> vid, pid;
    PrinterKind kind;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", std::nullopt, std::nullopt, PrinterKind::serial, "/dev/ttyUSB0"},
      {"", 0x04b8, 0x0202, PrinterKind::usb, ""},
      {"Receipt", 0x04b8, std::nullopt, PrinterKind::usb, "Receipt"},
      {std::nullopt, 0x04b8, std::nullopt, PrinterKind::serial, "USB:04B8:0000"},
      {std::nullopt, 0xabcd, 0x0e15, PrinterKind::spooler, "USB:ABCD:0E15"},
      {std::nullopt, std::nullopt, 0x1234, PrinterKind::usb, std::nullopt},
  };
  for (const auto& c : cases) {
    AppConfig config;
    config.printer_port = c.port;
    config.usb_vid = c.vid;
    config.usb_pid = c.pid;
    config.printer_kind = c.kind;
    EXPECT_EQ(printer_text(config), c.text) << "port: " << c.port.value_or("(none)");
  }
}

// Changes a setting through the awaited lock_state, the way another request would.
asio::awaitable<void> set_baud_rate(SharedState state, std::uint32_t rate) {
  auto g = co_await lock_state(state);
  g->config.baud_rate = rate;
}

class PrintHandler : public ::testing::Test {
 protected:
  // The fake port gives printer_text something to name, so that print requests get as far as the
  // job.
  PrintHandler() {
    AppState s;
    s.config_dir = dir_;
    s.config.printer_port = "/dev/fake-printer";
    state_ = make_shared_state(std::move(s));
  }

  Reply print(std::string data, PrintJob job) {
    return test::run_on(rt_, handle_print(state_, PrintRequest{std::move(data)}, std::move(job)));
  }
  // Uses try_lock and expects it to succeed: once a reply has come back, nothing may still hold
  // the state lock.
  AppState snapshot() {
    auto g = state_->mutex.try_lock();
    EXPECT_TRUE(g.owns());
    return state_->state;
  }

  // Built with 2; one test fills both runtime threads with posted tasks.
  runtime::Runtime rt_{2};
  test::TempDir temp_{"plovex-handler"};
  const std::filesystem::path& dir_ = temp_.path();
  SharedState state_;
  test::LogCapture logs_;
};

// The job must get the decoded bytes and the settings as they were, and afterwards the count is 1,
// the time of the last print is no earlier than the start, and a success line is logged.
TEST_F(PrintHandler, PrintsTheDecodedBytesAndRecordsThePrint) {
  std::vector<std::uint8_t> received;
  AppConfig seen;
  const auto before = utc_now();
  const Reply reply = print("G0BA", [&](ByteBuffer bytes, AppConfig config) {
    received.assign(bytes.bytes().begin(), bytes.bytes().end());
    seen = std::move(config);
    return success();
  });
  EXPECT_EQ(reply.status, http::status::ok);
  EXPECT_EQ(reply.content_type, "application/json");
  EXPECT_EQ(reply.body, R"({"ok":true})");
  EXPECT_EQ(received, (std::vector<std::uint8_t>{0x1b, 0x40, 0x40}));
  EXPECT_EQ(seen.printer_port, "/dev/fake-printer");
  const AppState after = snapshot();
  EXPECT_EQ(after.print_count, 1u);
  ASSERT_TRUE(after.config.last_print_at);
  EXPECT_GE(*after.config.last_print_at, before);
  const auto lines = logs_.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), (LogLine{kServer, "info", "Print successful to /dev/fake-printer"}));
}

// Empty data still runs the job once with an empty buffer, and it is counted as a print.
TEST_F(PrintHandler, EmptyDataPrintsZeroBytes) {
  std::atomic<int> calls{0};
  const Reply reply = print("", [&](ByteBuffer bytes, AppConfig) {
    ++calls;
    EXPECT_TRUE(bytes.empty());
    return success();
  });
  EXPECT_EQ(reply.status, http::status::ok);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(snapshot().print_count, 1u);
}

TEST_F(PrintHandler, BadBase64IsRejectedBeforeTheSettingsAreLookedAt) {
  {
    StateGuard g(state_->mutex.try_lock(), state_.get());  // publishes at the end
    g->config.printer_port.reset();
  }
  // With no printer configured and undecodable data, the answer is still 400 rather than 503,
  // because decoding comes first.
  const Reply reply = print("QQ", [](auto, auto) -> Result<void> {
    ADD_FAILURE() << "job started";
    return success();
  });
  EXPECT_EQ(reply.status, http::status::bad_request);
  // The decoder's message is embedded in the reply, and the same message is logged as an error.
  EXPECT_EQ(reply.body, R"({"error":"Invalid base64: Invalid padding","ok":false})");
  EXPECT_EQ(logs_.lines(),
            (std::vector<LogLine>{{kServer, "error", "Base64 decode error: Invalid padding"}}));
}

TEST_F(PrintHandler, NoPrinterConfiguredIs503WithoutALogLine) {
  {
    StateGuard g(state_->mutex.try_lock(), state_.get());  // publishes at the end
    g->config.printer_port.reset();
    g->config.usb_pid = 0x0202;  // a product id alone names no printer
    g->config.printer_kind = PrinterKind::usb;
  }
  const Reply reply = print("QQ==", [](auto, auto) -> Result<void> { return success(); });
  EXPECT_EQ(reply.status, http::status::service_unavailable);
  EXPECT_EQ(reply.body, R"({"error":"No printer configured","ok":false})");
  // 44 is the byte length of the body.
  EXPECT_EQ(reply.body.size(), 44u);
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(PrintHandler, PrinterFailureIsEscapedInTheReplyAndPlainInTheLog) {
  {
    StateGuard g(state_->mutex.try_lock(), state_.get());  // publishes at the end
    g->config.printer_port.reset();
    g->config.usb_vid = 0x04b8;
  }
  const Reply reply =
      print("QQ==", [](auto, auto) -> Result<void> { return Error{R"(device "A\B" gone)"}; });
  EXPECT_EQ(reply.status, http::status::internal_server_error);
  EXPECT_EQ(reply.body,
            R"({"error":"Print to USB:04B8:0000 failed: device \"A\\B\" gone","ok":false})");
  EXPECT_EQ(logs_.lines(),
            (std::vector<LogLine>{
                {kServer, "error", R"(Print to USB:04B8:0000 failed: device "A\B" gone)"}}));
  EXPECT_EQ(snapshot().print_count, 0u);
}

TEST_F(PrintHandler, AJobThatThrowsAnswersTheTaskFailureText) {
  const Reply reply =
      print("QQ==", [](auto, auto) -> Result<void> { throw std::runtime_error("paper \"jam\""); });
  EXPECT_EQ(reply.status, http::status::internal_server_error);
  EXPECT_TRUE(reply.body.starts_with(R"({"error":"task )")) << reply.body;
  EXPECT_TRUE(reply.body.ends_with(R"( panicked with message \"paper \\\"jam\\\"\"","ok":false})"))
      << reply.body;
  EXPECT_TRUE(logs_.lines().empty());
  const AppState after = snapshot();
  EXPECT_EQ(after.print_count, 0u);
  EXPECT_FALSE(after.config.last_print_at);
}

TEST_F(PrintHandler, AFailedSaveIsLoggedAndStillAnswers200) {
  {
    StateGuard g(state_->mutex.try_lock(), state_.get());  // publishes at the end
    g->config_dir = dir_ / "missing" / "deeper";
  }
  // A file where a folder should be: fails for root too.
  { std::ofstream(dir_ / "missing") << "x"; }
  const Reply reply = print("QQ==", [](auto, auto) -> Result<void> { return success(); });
  EXPECT_EQ(reply.status, http::status::ok);
  EXPECT_EQ(reply.body, R"({"ok":true})");
  const auto lines = logs_.lines();
  // Exactly two lines, with the save error logged before the success line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, "error");
  EXPECT_TRUE(lines[0].message.starts_with("Failed to save config after print: ")) << lines[0];
  EXPECT_EQ(lines[1], (LogLine{kServer, "info", "Print successful to /dev/fake-printer"}));
  const AppState after = snapshot();
  EXPECT_EQ(after.print_count, 1u);
  EXPECT_TRUE(after.config.last_print_at);
}

TEST_F(PrintHandler, ASettingsChangeDuringTheJobSurvivesTheUpdate) {
  std::latch in_job(1), changed(1);
  // While the job is waiting, a second thread changes the baud rate through the lock; recording
  // the print afterwards must keep that change rather than restore the settings copied before the
  // job.
  std::thread editor([&] {
    in_job.wait();
    test::run_on(rt_, set_baud_rate(state_, 115200));
    changed.count_down();
  });
  const Reply reply = print("QQ==", [&](auto, auto) -> Result<void> {
    in_job.count_down();
    changed.wait();
    return success();
  });
  editor.join();
  EXPECT_EQ(reply.status, http::status::ok);
  const AppState after = snapshot();
  EXPECT_EQ(after.config.baud_rate, 115200u);
  EXPECT_EQ(after.print_count, 1u);
}

TEST_F(PrintHandler, TheJobStartsWhileTheStateLockIsHeld) {
  std::latch in_job(1);
  auto held = state_->mutex.try_lock();  // a slow get_status, say
  ASSERT_TRUE(held.owns());
  auto reply = std::async(std::launch::async, [&] {
    return print("QQ==", [&](auto, AppConfig config) -> Result<void> {
      EXPECT_EQ(config.printer_port, "/dev/fake-printer");
      in_job.count_down();
      return success();
    });
  });
  in_job.wait();  // the copy of the settings did not queue behind the lock
  // Recording the print does: the job's thread finds the lock taken and leaves the record to the
  // request, which waits its turn.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Polls for up to 30 s until the request is queued on the mutex.
  while (state_->mutex.waiting() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(state_->mutex.waiting(), 1u);
  // Nothing is recorded while the test holds the lock.
  EXPECT_EQ(state_->state.print_count, 0u);
  held.release();
  EXPECT_EQ(reply.get().status, http::status::ok);
  EXPECT_EQ(snapshot().print_count, 1u);
}

// With the lock free, the job's own thread records the print and saves it: neither needs a
// run-time thread, here all taken until the save has begun.
TEST_F(PrintHandler, TheJobsThreadRecordsAndSavesThePrint) {
  test::SyncGate gate;
  // Opened at once so that saves never block; the gate is used only to count them.
  gate.open();
  // The tasks that keep the run time's threads busy hold the latches: the reply may come while
  // a task, its count given, is still on its way into its wait.
  const auto busy = std::make_shared<std::latch>(2);
  const auto release = std::make_shared<std::latch>(1);
  auto reply = std::async(std::launch::async, [&] {
    return print("QQ==", [&](auto, auto) -> Result<void> {
      // Posts two tasks that hold the runtime's threads until release is counted down.
      for (int i = 0; i < 2; ++i) {
        asio::post(rt_.executor(), [busy, release] {
          busy->count_down();
          release->wait();
        });
      }
      // The job returns only once both runtime threads are blocked, so the record and the save
      // that follow can only run on the job's own thread.
      busy->wait();
      return success();
    });
  });
  // The save is awaited before the runtime threads are released; if it needed one of them, this
  // wait would fail.
  const bool saved = gate.wait_for_syncs(1);
  release->count_down();
  EXPECT_TRUE(saved);
  EXPECT_EQ(reply.get().status, http::status::ok);
  EXPECT_EQ(snapshot().print_count, 1u);
  ASSERT_TRUE(std::filesystem::exists(dir_ / "config.json"));
  // The saved file holds the same time of the last print as the state.
  EXPECT_EQ(load_config(dir_).last_print_at, snapshot().config.last_print_at);
}

asio::awaitable<Reply> print_once(SharedState state, PrintJob job) {
  // Arguments as named values: g++ 12 mishandles class prvalues passed to a coroutine here.
  PrintRequest request{"QQ=="};
  Reply reply = co_await handle_print(std::move(state), std::move(request), std::move(job));
  co_return reply;
}

TEST_F(PrintHandler, JobsThatArriveTogetherRunAtTheSameTime) {
  constexpr int kJobs = 8;
  std::latch all_inside(kJobs);
  PrintJob job = [&](auto, auto) -> Result<void> {
    // The latch of 8 completes only if all eight jobs are inside at once, so handle_print must not
    // run jobs one after another; each call runs on its own std::async thread.
    all_inside.arrive_and_wait();  // completes only when every job runs at once
    return success();
  };
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < kJobs; ++i) {
    replies.push_back(
        std::async(std::launch::async, [&] { return test::run_on(rt_, print_once(state_, job)); }));
  }
  for (auto& r : replies) EXPECT_EQ(r.get().status, http::status::ok);
  EXPECT_EQ(snapshot().print_count, static_cast<std::uint64_t>(kJobs));
}

TEST(StatusHandler, ReportsThePortThePrinterAndRunningInKeyOrder) {
  runtime::Runtime rt(2);
  struct Case {
    std::optional<std::string> port;
    std::optional<std::uint16_t> vid, pid;
    std::uint16_t server_port;
    bool running_flag;
    std::string body;
  };
  // running is true in every case, whatever server_running holds; the keys always come in the same
  // order and the printer name is JSON-escaped.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 7070, false,
       R"({"port":7070,"printer":null,"printerConnected":false,"running":true})"},
      {std::nullopt, 0x04b8, std::nullopt, 7071, true,
       R"({"port":7071,"printer":"USB:04B8:0000","printerConnected":false,"running":true})"},
      {R"(odd "name" \ here)", 0x04b8, 0x0202, 8080, false,
       R"({"port":8080,"printer":"odd \"name\" \\ here","printerConnected":false,"running":true})"},
  };
  for (const auto& c : cases) {
    AppState s;
    s.config.printer_port = c.port;
    s.config.usb_vid = c.vid;
    s.config.usb_pid = c.pid;
    s.config.server_port = c.server_port;
    s.server_running = c.running_flag;
    const Reply reply = test::run_on(rt, handle_status(make_shared_state(std::move(s))));
    EXPECT_EQ(reply.status, http::status::ok);
    EXPECT_EQ(reply.content_type, "application/json");
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST(OptionsHandler, Is204WithNothingElse) {
  // The handler is called directly, without the runtime, and its reply has no content type and no
  // body.
  const Reply reply = handle_options();
  EXPECT_EQ(reply.status, http::status::no_content);
  EXPECT_TRUE(reply.content_type.empty());
  EXPECT_TRUE(reply.body.empty());
}

}  // namespace
}  // namespace plovex::server
