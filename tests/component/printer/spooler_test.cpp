// Printer output through a real CUPS scheduler, started privately for each test process, with a
// raw queue whose device is a TCP listener of the test.

#include "printer/printer_output.hpp"

#include "platform/spooler.hpp"
#include "printer/presence.hpp"
#include "support/cupsd_fixture.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/pty_pair.hpp"
#include "support/tcp_sink.hpp"
#include "support/unix_relay.hpp"

#include <gtest/gtest.h>

#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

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

platform::SpoolerClock::time_point job_end(const platform::SpoolerLimits& limits = {}) {
  return platform::SpoolerClock::now() + limits.job;
}

// Bounds short enough for tests that wait them out. A step's 4 s of silence still tells the
// private scheduler, which answers in milliseconds and in well under a second on a loaded
// machine, from a stopped one.
const platform::SpoolerLimits kShortLimits{std::chrono::seconds(4), std::chrono::seconds(10),
                                           std::chrono::seconds(30)};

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

  struct Job {
    int id = 0;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
  };
  // The queue's newest job.
  static Job last_job(const char* queue) {
    cups_job_t* jobs = nullptr;
    int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
    Job last;
    for (int i = 0; i < n; ++i) {
      if (jobs[i].id > last.id) last = {jobs[i].id, jobs[i].state};
    }
    cupsFreeJobs(n, jobs);
    return last;
  }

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
// succeeds and leaves no job behind, and a refused document is never taken as printed: the job
// stays held, for the caller to cancel.
TEST_F(Spooler, EmptyJobSucceedsWithoutAJobTheSchedulerAborts) {
  wait_until_idle("Receipt");
  auto earlier = jobs_of("Receipt", CUPS_WHICHJOBS_ALL);
  auto delivered = sink_->wait_for(0, 0ms).size();
  ASSERT_TRUE(print(spooler_config("Receipt"), {}).ok());
  EXPECT_EQ(jobs_of("Receipt", CUPS_WHICHJOBS_ALL), earlier);

  const auto refused = platform::submit_raw_job("Receipt", "1", {}, job_end());
  EXPECT_EQ(refused.result.error(), "cupsFinishDocument failed");
  const Job held = last_job("Receipt");
  ASSERT_EQ(jobs_of("Receipt", CUPS_WHICHJOBS_ALL).size(), earlier.size() + 1);
  EXPECT_EQ(refused.abandoned_job, held.id);
  EXPECT_EQ(held.state, IPP_JSTATE_HELD);
  const auto cancelled = platform::cancel_raw_job("Receipt", held.id, job_end());
  EXPECT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ(last_job("Receipt").state, IPP_JSTATE_CANCELED);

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
      {"Create-Job",
       [] { return platform::submit_raw_job("Receipt", "1", kOneByte, job_end()).result; }},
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
// its limit, and a job fails within the job's limit (shortened here), with the texts of a
// missing printer and a refused job.
TEST_F(Spooler, SchedulerThatStoppedForGood) {
  ASSERT_TRUE(cupsd_->signal(SIGSTOP));
  auto start = Clock::now();
  EXPECT_FALSE(is_printer_connected(spooler_config("Receipt")));
  EXPECT_TRUE(platform::list_spooler_printers().empty());
  // Two listings, each within the limit; the slack is for a loaded machine.
  EXPECT_LT(Clock::now() - start, 2 * platform::kSpoolerListingLimit + 500ms)
      << seconds_since(start) << " s";

  start = Clock::now();
  auto lookup = std::async(std::launch::async, [] {
    return detail::send_to_spooler(spooler_config("Receipt"), kOneByte, kShortLimits).error();
  });
  auto create = std::async(std::launch::async, [] {
    return platform::submit_raw_job("Receipt", "1", kOneByte, job_end(kShortLimits), kShortLimits)
        .result.error();
  });
  EXPECT_EQ(lookup.get(), "Printer 'Receipt' not found in spooler");
  EXPECT_EQ(create.get(), "cupsCreateJob failed");
  EXPECT_LT(Clock::now() - start, kShortLimits.job + 5s) << seconds_since(start) << " s";

  ASSERT_TRUE(cupsd_->signal(SIGCONT));
  EXPECT_TRUE(is_printer_connected(spooler_config("Receipt")));
  EXPECT_TRUE(print(spooler_config("Receipt"), {0x41}).ok());
}

// The scheduler stops just before given bytes of a job reach it, and resumes after a pause.
// Stopped as the last bytes of the document reach it, so that it takes the whole document only
// once it resumes: a pause shorter than the step's bound gives a job that prints once; a longer
// one fails the job, which then never prints, however late the scheduler gets to its document:
// it is cancelled, or, when the cancel gives up before the scheduler resumes, it stays held.
// Stopped as the release reaches it, the job fails the same way and is cancelled.
const std::string kDocumentEnd = "end-of-receipt\n";  // the body holds upper-case letters only
const std::string kRelease = "POST /jobs/";  // only the release goes there on the job's connection

struct PauseCase {
  const char* name;
  std::size_t size;
  const std::string& stop_at;
  bool beyond_bound;
  std::chrono::milliseconds cancel_limit;
  ipp_jstate_t final_state;
};

void PrintTo(const PauseCase& c, std::ostream* os) {
  *os << c.name;
}

class SpoolerPause : public Spooler, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(SpoolerPause, AJobPrintsOnceOrNever) {
  const PauseCase& c = GetParam();
  platform::SpoolerLimits limits = kShortLimits;
  limits.cancel = c.cancel_limit;
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; data.size() + kDocumentEnd.size() < c.size; ++i) {
    data.push_back(static_cast<std::uint8_t>('A' + i % 26));
  }
  data.insert(data.end(), kDocumentEnd.begin(), kDocumentEnd.end());
  const std::vector<std::uint8_t> probe{0x50, 0x0A};
  const bool prints = c.final_state == IPP_JSTATE_COMPLETED;

  test::UnixRelay relay(cupsd_->dir() + "/cups.sock", cupsd_->dir() + "/relay.sock");
  std::promise<void> stopped;
  relay.arm(c.stop_at, [&] {
    EXPECT_TRUE(cupsd_->signal(SIGSTOP));
    stopped.set_value();
  });
  test::LogCapture logs;
  const auto delivered = sink_->wait_for(0, 0ms).size();
  // libcups' server is a setting of the thread: only this job goes through the relay.
  auto job = std::async(std::launch::async, [&] {
    cupsSetServer(relay.path().c_str());
    return detail::send_to_spooler(spooler_config("Receipt"), data, limits);
  });
  // The lookup, Create-Job and the document take milliseconds; 20 s is for a loaded machine.
  ASSERT_EQ(stopped.get_future().wait_for(20s), std::future_status::ready);
  Result<void> r;
  if (c.beyond_bound) {
    r = job.get();  // the pause lasts until the job has ended
  } else {
    std::this_thread::sleep_for(1s);  // the pause itself, well within the step's 4 s
  }
  ASSERT_TRUE(cupsd_->signal(SIGCONT));
  if (!c.beyond_bound) r = job.get();

  std::vector<std::vector<std::uint8_t>> expected;
  if (prints) {
    EXPECT_TRUE(r.ok()) << r.error();
    expected.push_back(data);
  } else {
    EXPECT_EQ(r.error(), spooler_error("cupsFinishDocument failed"));
    const std::string id = std::to_string(last_job("Receipt").id);
    const test::LogLine logged =
        c.final_state == IPP_JSTATE_CANCELED
            ? test::LogLine{std::string(log::kPrinterTarget), "info",
                            "Spooler job " + id + " on 'Receipt' cancelled after its print failed"}
            : test::LogLine{
                  std::string(log::kPrinterTarget), "error",
                  "Spooler job " + id + " on 'Receipt' not cancelled: httpConnect2 failed"};
    // The cancel waits at most limits.cancel for the scheduler, which answers it at once.
    EXPECT_TRUE(test::eventually(
        [&] {
          const auto lines = logs.lines();
          return std::find(lines.begin(), lines.end(), logged) != lines.end();
        },
        limits.cancel + 10s))
        << ::testing::PrintToString(logs.lines());
  }
  // The queue prints in order: had the job reached the device, its bytes would come before the
  // probe's. So once the probe has arrived, everything has.
  ASSERT_TRUE(print(spooler_config("Receipt"), probe).ok());
  expected.push_back(probe);
  const auto received = sink_->wait_for(delivered + expected.size(), 20s);
  ASSERT_GE(received.size(), delivered);
  const std::vector arrived(received.begin() + static_cast<std::ptrdiff_t>(delivered),
                            received.end());
  ASSERT_EQ(arrived.size(), expected.size());
  EXPECT_TRUE(arrived == expected);  // not printed: a megabyte of bytes says nothing more
  // The probe's bytes arrive as its job ends; the state follows within milliseconds.
  EXPECT_TRUE(test::eventually([&] { return last_job("Receipt").state == IPP_JSTATE_COMPLETED; }));
  auto jobs = jobs_of("Receipt", CUPS_WHICHJOBS_ALL);
  ASSERT_GE(jobs.size(), 2u);
  EXPECT_EQ(jobs[jobs.size() - 2].second, c.final_state);
}

constexpr std::size_t kLarge = 1536 * 1024;

INSTANTIATE_TEST_SUITE_P(Pauses, SpoolerPause,
                         ::testing::Values(PauseCase{"ShortSmall", 1024, kDocumentEnd, false,
                                                     kShortLimits.cancel, IPP_JSTATE_COMPLETED},
                                           PauseCase{"ShortLarge", kLarge, kDocumentEnd, false,
                                                     kShortLimits.cancel, IPP_JSTATE_COMPLETED},
                                           PauseCase{"LongSmall", 1024, kDocumentEnd, true,
                                                     kShortLimits.cancel, IPP_JSTATE_CANCELED},
                                           PauseCase{"LongLarge", kLarge, kDocumentEnd, true,
                                                     kShortLimits.cancel, IPP_JSTATE_CANCELED},
                                           PauseCase{"LongCancelGivesUp", 1024, kDocumentEnd, true,
                                                     0ms, IPP_JSTATE_HELD},
                                           PauseCase{"LongAtTheRelease", 1024, kRelease, true,
                                                     kShortLimits.cancel, IPP_JSTATE_CANCELED}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Spooler, StoppedSchedulerFindsNothing) {
  ASSERT_TRUE(fixture("stop"));
  EXPECT_TRUE(platform::list_spooler_printers().empty());
  EXPECT_EQ(print(spooler_config("Receipt"), {0x41}).error(),
            "Printer 'Receipt' not found in spooler");
  EXPECT_FALSE(is_printer_connected(spooler_config("Receipt")));
  EXPECT_EQ(platform::submit_raw_job("Receipt", "1", kOneByte, job_end()).result.error(),
            "httpConnect2 failed");
}

}  // namespace
}  // namespace plovex
