// Printer output through a real CUPS scheduler, started privately for each test process, with a
// raw queue whose device is a TCP listener of the test.

#include "printer/printer_output.hpp"

#include "platform/spooler.hpp"
#include "printer/presence.hpp"
#include "support/cupsd_fixture.hpp"
#include "support/pty_pair.hpp"
#include "support/tcp_sink.hpp"

#include <gtest/gtest.h>

#include <cups/cups.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace plovex {
namespace {

using namespace std::chrono_literals;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

AppConfig spooler_config(std::optional<std::string> name) {
  AppConfig config;
  config.printer_kind = PrinterKind::spooler;
  config.printer_port = std::move(name);
  config.baud_rate = 0;  // ignored on this road
  config.usb_vid = 0x0001;
  config.usb_pid = 0x00AB;
  return config;
}

platform::SpoolerClock::time_point job_end() {
  return platform::SpoolerClock::now() + platform::kSpoolerJobLimit;
}

const std::vector<std::uint8_t> kOneByte{0x41};

Result<void> print(const AppConfig& config, const std::vector<std::uint8_t>& data) {
  return send_to_printer(config, data);
}

std::string spooler_error(const std::string& message) {
  return "Spooler print failed: SpoolerError { message: \"" + message +
         "\", failure: JobFailure, backtrace: <disabled> }";
}

class Spooler : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sink_ = new test::TcpSink();
    cupsd_ = new test::CupsdFixture();
    ASSERT_TRUE(cupsd_->started());
    ASSERT_TRUE(fixture("add-queue", "Receipt", device_uri()));
  }
  static void TearDownTestSuite() {
    delete cupsd_;
    cupsd_ = nullptr;
    delete sink_;
    sink_ = nullptr;
  }

  static bool fixture(const std::string& command, const std::string& name = "",
                      const std::string& uri = "") {
    return cupsd_->run(command, name, uri);
  }
  static std::string device_uri() { return "socket://127.0.0.1:" + std::to_string(sink_->port()); }

  // The scheduler's jobs for a queue, oldest first.
  static std::vector<std::pair<std::string, ipp_jstate_t>> jobs_of(const char* queue, int which) {
    cups_job_t* jobs = nullptr;
    int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, which);
    std::vector<std::pair<std::string, ipp_jstate_t>> out;
    for (int i = 0; i < n; ++i) out.emplace_back(jobs[i].title, jobs[i].state);
    cupsFreeJobs(n, jobs);
    return out;
  }

  static void wait_until_idle(const char* queue) {
    for (int i = 0; i < 200 && !jobs_of(queue, CUPS_WHICHJOBS_ACTIVE).empty(); ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }

  static inline test::CupsdFixture* cupsd_ = nullptr;
  static inline test::TcpSink* sink_ = nullptr;
};

TEST_F(Spooler, ListsQueuesWithTheirDeviceUri) {
  auto printers = platform::list_spooler_printers();
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0], (platform::SpoolerPrinter{"Receipt", device_uri()}));
  EXPECT_TRUE(platform::find_spooler_printer("Receipt", job_end()));
  EXPECT_TRUE(is_printer_connected(spooler_config("Receipt")));
}

TEST_F(Spooler, JobBytesArriveUnchanged) {
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<std::uint8_t>(i));
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<std::uint8_t>(i * 31 + 7));
  data.insert(data.end(), {0x1B, 0x40, 0x0A, 0x0D, 0x00, 0x1D, 0x56, 0x00});

  auto r = send_to_printer(spooler_config("Receipt"), data);
  ASSERT_TRUE(r.ok()) << r.error();
  auto received = sink_->wait_for(1, 20s);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), data);
}

TEST_F(Spooler, JobTitleIsTheTimeStampInMilliseconds) {
  auto earlier = jobs_of("Receipt", CUPS_WHICHJOBS_ALL).size();
  std::int64_t before = now_ms();
  ASSERT_TRUE(print(spooler_config("Receipt"), {0x41, 0x0A}).ok());
  std::int64_t after = now_ms();
  auto jobs = jobs_of("Receipt", CUPS_WHICHJOBS_ALL);
  ASSERT_EQ(jobs.size(), earlier + 1);
  const std::string& title = jobs.back().first;
  ASSERT_FALSE(title.empty());
  EXPECT_EQ(title.find_first_not_of("0123456789"), std::string::npos) << title;
  EXPECT_NE(title[0], '0') << title;
  EXPECT_GE(std::stoll(title), before);
  EXPECT_LE(std::stoll(title), after);
}

TEST_F(Spooler, NameMustMatchExactly) {
  auto earlier = jobs_of("Receipt", CUPS_WHICHJOBS_ALL).size();
  for (const char* name : {"receipt", "RECEIPT", "Receip", "Receipt "}) {
    auto r = print(spooler_config(name), {0x41});
    EXPECT_EQ(r.error(), std::string("Printer '") + name + "' not found in spooler");
    EXPECT_FALSE(is_printer_connected(spooler_config(name))) << name;
  }
  const std::string with_nul("Receipt\0x", 9);
  EXPECT_EQ(print(spooler_config(with_nul), {0x41}).error(),
            "Printer '" + with_nul + "' not found in spooler");
  EXPECT_FALSE(is_printer_connected(spooler_config(with_nul)));
  EXPECT_EQ(print(spooler_config(std::nullopt), {0x41}).error(), "No printer configured");
  EXPECT_FALSE(is_printer_connected(spooler_config(std::nullopt)));
  EXPECT_EQ(jobs_of("Receipt", CUPS_WHICHJOBS_ALL).size(), earlier);
}

// The scheduler keeps no document without bytes and aborts a job without one: an empty job
// succeeds and leaves no job behind, and a refused document is never taken as printed.
TEST_F(Spooler, EmptyJobSucceedsWithoutAJobTheSchedulerAborts) {
  wait_until_idle("Receipt");
  auto earlier = jobs_of("Receipt", CUPS_WHICHJOBS_ALL);
  auto delivered = sink_->wait_for(0, 0ms).size();
  ASSERT_TRUE(print(spooler_config("Receipt"), {}).ok());
  EXPECT_EQ(jobs_of("Receipt", CUPS_WHICHJOBS_ALL), earlier);

  EXPECT_EQ(platform::submit_raw_job("Receipt", "1", {}, job_end()).error(),
            "cupsFinishDocument failed");
  auto jobs = jobs_of("Receipt", CUPS_WHICHJOBS_ALL);
  ASSERT_EQ(jobs.size(), earlier.size() + 1);
  EXPECT_EQ(jobs.back().second, IPP_JSTATE_CANCELED);  // not left waiting for a document

  // The queue prints its jobs in order, so once the next job has arrived the aborted one has
  // printed nothing, nor will.
  ASSERT_TRUE(print(spooler_config("Receipt"), {0x41}).ok());
  const auto received = sink_->wait_for(delivered + 1, 20s);
  ASSERT_EQ(received.size(), delivered + 1);
  EXPECT_EQ(received.back(), kOneByte);
  wait_until_idle("Receipt");
  EXPECT_EQ(jobs_of("Receipt", CUPS_WHICHJOBS_ALL).back().second, IPP_JSTATE_COMPLETED);
  EXPECT_EQ(sink_->wait_for(0, 0ms).size(), delivered + 1);
}

TEST_F(Spooler, RefusedJobNamesTheCall) {
  ASSERT_TRUE(fixture("add-queue", "Closed", device_uri()));
  ASSERT_TRUE(fixture("reject-queue", "Closed"));
  EXPECT_TRUE(is_printer_connected(spooler_config("Closed")));
  EXPECT_EQ(print(spooler_config("Closed"), {0x41}).error(), spooler_error("cupsCreateJob failed"));
}

// A stopped queue keeps the jobs, so a thousand of them cost no printing.
TEST_F(Spooler, ThousandJobsLeaveNoDescriptorOpen) {
  ASSERT_TRUE(fixture("add-queue", "Held", device_uri()));
  ASSERT_TRUE(fixture("stop-queue", "Held"));
  ASSERT_TRUE(print(spooler_config("Held"), {0x41}).ok());  // libcups' own set-up
  int before = test::open_fd_count();
  for (int i = 0; i < 1000; ++i) {
    auto r = print(spooler_config("Held"), {0x41, 0x42});
    ASSERT_TRUE(r.ok()) << i << ": " << r.error();
  }
  EXPECT_EQ(test::open_fd_count(), before);
  EXPECT_EQ(jobs_of("Held", CUPS_WHICHJOBS_ACTIVE).size(), 1001u);
  EXPECT_TRUE(fixture("remove-queue", "Held"));
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A scheduler that pauses for a few seconds (loaded, or started on demand) is waited for: a job
// sent meanwhile prints once it answers again, whichever step it was waiting in.
TEST_F(Spooler, JobsWaitForASchedulerThatPauses) {
  struct Case {
    const char* waiting_in;
    std::function<Result<void>()> job;
  };
  const Case cases[] = {
      {"the lookup",
       [] {
         return print(spooler_config("Receipt"), {0x50, 0x0A});
       }},
      {"Create-Job", [] { return platform::submit_raw_job("Receipt", "1", kOneByte, job_end()); }},
  };
  for (const auto& c : cases) {
    const auto delivered = sink_->wait_for(0, 0ms).size();
    ASSERT_TRUE(cupsd_->signal(SIGSTOP));
    auto job = std::async(std::launch::async, c.job);
    EXPECT_EQ(job.wait_for(3s), std::future_status::timeout) << c.waiting_in;
    ASSERT_TRUE(cupsd_->signal(SIGCONT));
    const auto r = job.get();
    EXPECT_TRUE(r.ok()) << c.waiting_in << ": " << r.error();
    EXPECT_EQ(sink_->wait_for(delivered + 1, 20s).size(), delivered + 1) << c.waiting_in;
  }
}

// A scheduler that accepts connections but answers nothing: the presence check gives up within
// its limit, and a job fails within the job's limit, with the texts of a missing printer and a
// refused job.
TEST_F(Spooler, SchedulerThatStoppedForGood) {
  ASSERT_TRUE(cupsd_->signal(SIGSTOP));
  auto start = Clock::now();
  EXPECT_FALSE(is_printer_connected(spooler_config("Receipt")));
  EXPECT_TRUE(platform::list_spooler_printers().empty());
  // Two listings, each within the limit; the slack is for a loaded machine.
  EXPECT_LT(Clock::now() - start, 2 * platform::kSpoolerListingLimit + 500ms)
      << seconds_since(start) << " s";

  start = Clock::now();
  auto lookup = std::async(std::launch::async,
                           [] { return print(spooler_config("Receipt"), {0x41}).error(); });
  auto create = std::async(std::launch::async, [] {
    return platform::submit_raw_job("Receipt", "1", kOneByte, job_end()).error();
  });
  EXPECT_EQ(lookup.get(), "Printer 'Receipt' not found in spooler");
  EXPECT_EQ(create.get(), "cupsCreateJob failed");
  EXPECT_LT(Clock::now() - start, platform::kSpoolerJobLimit + 5s) << seconds_since(start) << " s";

  ASSERT_TRUE(cupsd_->signal(SIGCONT));
  EXPECT_TRUE(is_printer_connected(spooler_config("Receipt")));
  EXPECT_TRUE(print(spooler_config("Receipt"), {0x41}).ok());
}

TEST_F(Spooler, StoppedSchedulerFindsNothing) {
  ASSERT_TRUE(fixture("stop"));
  EXPECT_TRUE(platform::list_spooler_printers().empty());
  EXPECT_EQ(print(spooler_config("Receipt"), {0x41}).error(),
            "Printer 'Receipt' not found in spooler");
  EXPECT_FALSE(is_printer_connected(spooler_config("Receipt")));
  EXPECT_EQ(platform::submit_raw_job("Receipt", "1", kOneByte, job_end()).error(),
            "httpConnect2 failed");
}

}  // namespace
}  // namespace plovex
