#include "commands/status.hpp"

#include "config/config_json.hpp"
#include "fixture.hpp"
#include "platform/spooler.hpp"
#include "support/cupsd_fixture.hpp"
#include "support/ports.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace plovex {
namespace {

using namespace std::chrono_literals;
using test::Reply;

class Status : public test::CommandFixture {
 protected:
  nlohmann::json status() {
    const Reply r = call("get_status");
    EXPECT_TRUE(r.ok) << r.text;
    return nlohmann::json::parse(r.text);
  }
};

TEST_F(Status, LastPrintAtWithNumericOffsetAndFractionWidths) {
  using namespace std::chrono;
  const auto base = (sys_days{2025y / 1 / 15}.time_since_epoch() + 10h + 30min + 45s).count();
  const auto leap = (sys_days{2016y / 12 / 31}.time_since_epoch() + 23h + 59min + 59s).count();
  struct Case {
    UtcTime time;
    std::string text;
  };
  const Case cases[] = {
      {{base, 0}, "2025-01-15T10:30:45+00:00"},
      {{base, 500'000'000}, "2025-01-15T10:30:45.500+00:00"},
      {{base, 123'456'000}, "2025-01-15T10:30:45.123456+00:00"},
      {{base, 123'456'700}, "2025-01-15T10:30:45.123456700+00:00"},
      {{base, 1}, "2025-01-15T10:30:45.000000001+00:00"},
      {{leap, 1'000'000'000}, "2016-12-31T23:59:60+00:00"},
      {{leap, 1'250'000'000}, "2016-12-31T23:59:60.250+00:00"},
  };
  for (const auto& c : cases) {
    update([&](AppState& s) {
      s.config.last_print_at = c.time;
      s.config.printer_port = "Q\"\\";
      s.print_count = 12;
    });
    const Reply r = call("get_status");
    EXPECT_EQ(r.text, R"({"server_running":false,"server_port":7070,"printer_port":"Q\"\\",)"
                      R"("printer_connected":false,"last_print_at":")" +
                          c.text + R"(","print_count":12})")
        << "expected: " << c.text;
  }
}

TEST_F(Status, ReportsThePortThatAStartBound) {
  test::TakenPorts taken(10);
  const std::uint16_t preferred = taken.first;
  const auto bound = static_cast<std::uint16_t>(preferred + 1);
  taken.release(bound);  // the second port of the range is the first free one
  update([&](AppState& s) { s.config.server_port = preferred; });
  ASSERT_EQ(call("start_server_cmd").text, "null");
  nlohmann::json s;
  EXPECT_TRUE(eventually([&] {
    s = status();
    return s["server_port"] == bound;
  }));
  EXPECT_EQ(s["server_port"], bound);
  EXPECT_EQ(s["server_running"], true);

  // A save while the server runs reports the page's port until the next start.
  AppConfig sent;
  sent.server_port = 9999;
  ASSERT_EQ(call("save_config_cmd",
                 with_config(nlohmann::json::parse(R"({"printer_kind":"serial","baud_rate":9600,)"
                                                   R"("server_port":9999,"auto_start_server":true,)"
                                                   R"("autostart_enabled":true})")))
                .text,
            "null");
  EXPECT_EQ(status()["server_port"], 9999);
}

TEST_F(Status, AStartThatFoundNoPortClearsTheFlag) {
  const test::TakenPorts taken(10);
  update([&](AppState& s) { s.config.server_port = taken.first; });
  for (std::size_t start = 1; start <= 2; ++start) {
    ASSERT_EQ(call("start_server_cmd").text, "null");
    ASSERT_TRUE(eventually([&] { return count_log("Server error: ") == start; }));
    const auto s = status();
    EXPECT_EQ(s["server_running"], false);  // nothing starts or serves
    EXPECT_EQ(s["server_port"], taken.first);
  }
}

// The page polls get_status every two seconds and every other command waits behind it for the
// state lock, so a scheduler that has stopped answering must not stretch a check, nor one check
// the next.
TEST_F(Status, AStoppedSchedulerHoldsEachCallToOneBoundedCheck) {
  using Clock = std::chrono::steady_clock;
  // A call's presence check must end within two seconds of its turn on the lock.
  constexpr auto kCallBound = 2s;
  static_assert(platform::kSpoolerListingLimit < kCallBound);
  test::CupsdFixture cupsd("plovex-status-cupsd");
  ASSERT_TRUE(cupsd.started());
  ASSERT_TRUE(cupsd.add_queue("Receipt", "socket://127.0.0.1:9"));
  update([](AppState& s) {
    s.config.printer_kind = PrinterKind::spooler;
    s.config.printer_port = "Receipt";
  });
  EXPECT_EQ(status()["printer_connected"], true);

  ASSERT_TRUE(cupsd.signal(SIGSTOP));
  std::future<Clock::duration> save;
  for (int i = 0; i < 10; ++i) {
    const auto start = Clock::now();
    const Reply r = call("get_status");
    const auto took = Clock::now() - start;
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(nlohmann::json::parse(r.text)["printer_connected"], false) << "call " << i;
    EXPECT_LT(took, kCallBound) << "call " << i << ": "
                                << std::chrono::duration<double>(took).count() << " s";
    if (i == 4) {  // a save that arrives while the next check holds the lock
      save = std::async(std::launch::async, [this] {
        // Sent once the next call's check has the lock (a lock nobody holds is taken for a moment
        // and given back, which delays that call by no more).
        EXPECT_TRUE(eventually([this] { return !state_->mutex.try_lock().owns(); }));
        const auto sent = Clock::now();
        AppConfig config;
        config.printer_kind = PrinterKind::spooler;
        config.printer_port = "Receipt";
        EXPECT_EQ(
            call("save_config_cmd", with_config(nlohmann::json::parse(app_config_to_json(config))))
                .text,
            "null");
        return Clock::now() - sent;
      });
    }
  }
  const auto save_took = save.get();
  EXPECT_LT(save_took, kCallBound) << std::chrono::duration<double>(save_took).count() << " s";
  ASSERT_TRUE(cupsd.signal(SIGCONT));
  EXPECT_EQ(status()["printer_connected"], true);
}

}  // namespace
}  // namespace plovex
