/*
 * Component tests that run commands through the CommandFixture's call(). Each checks the reply's
 * ok flag and text, the in-memory state set with update() and read back with snapshot(), and
 * whether config.json in dir_ exists or holds the expected record.
 */
#include "commands/commands.hpp"

#include "config/config_json.hpp"
#include "config/settings_file.hpp"
#include "fixture.hpp"
#include "support/ports.hpp"
#include "support/pty_pair.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace plovex {
namespace {

using namespace std::chrono_literals;
using test::Reply;
namespace fs = std::filesystem;

class Commands : public test::CommandFixture {};

// The exact get_config reply for a default AppConfig, with null for absent values; the separate
// 182-byte check also catches any change in spacing.
constexpr std::string_view kDefaultRecord =
    R"({"printer_port":null,"printer_kind":"serial","usb_vid":null,"usb_pid":null,)"
    R"("baud_rate":9600,"server_port":7070,"auto_start_server":true,"autostart_enabled":true,)"
    R"("last_print_at":null})";

// Builds a UtcTime from a calendar day and a time of day: 2025-01-15 plus 10h30m45s is that day's
// seconds since the epoch plus 37,845.
UtcTime at(std::chrono::sys_days day, std::chrono::seconds time, std::uint32_t nanos = 0) {
  return UtcTime{(day.time_since_epoch() + time).count(), nanos};
}

TEST_F(Commands, GetConfigRepliesTheRecordWhateverTheArguments) {
  CommandArgs bytes;
  bytes.bytes_payload = true;
  // The argument is ignored whether it is absent, a JSON number or a bytes payload; each reply is
  // the same default record.
  for (const CommandArgs& args : {CommandArgs{}, with_config(42), bytes}) {
    const Reply r = call("get_config", args);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, kDefaultRecord);
    EXPECT_EQ(r.text.size(), 182u);
  }
}

TEST_F(Commands, SaveWithAnInvalidRecordChangesNothing) {
  struct Case {
    nlohmann::json config;
    std::string message;
  };
  // Each bad record is refused with its deserializer message under one prefix; the third case
  // shows that kind names match in lower case only.
  const Case cases[] = {
      {nlohmann::json::object(), "missing field `printer_kind`"},
      {nullptr, "invalid type: null, expected struct AppConfig"},
      {nlohmann::json::parse(R"({"printer_kind":"USB","baud_rate":9600,"server_port":7070,)"
                             R"("auto_start_server":true,"autostart_enabled":true})"),
       "unknown variant `USB`, expected one of `serial`, `usb`, `spooler`"},
  };
  for (const auto& c : cases) {
    const Reply r = call("save_config_cmd", with_config(c.config));
    EXPECT_FALSE(r.ok) << c.config.dump();
    EXPECT_EQ(r.text, "invalid args `config` for command `save_config_cmd`: " + c.message);
  }
  EXPECT_EQ(snapshot().config, AppConfig{});
  EXPECT_FALSE(fs::exists(dir_ / "config.json"));
}

TEST_F(Commands, SaveReplacesTheWholeRecordAndWritesTheFile) {
  using namespace std::chrono;
  // print_count and server_running lie outside the record; they are set here to show that the save
  // leaves them unchanged.
  update([](AppState& s) {
    s.config.last_print_at = at(sys_days{2025y / 1 / 15}, 10h + 30min + 45s);
    s.print_count = 3;
    s.server_running = true;
  });
  const auto sent = nlohmann::json::parse(
      R"({"printer_port":"Receipt \"A\"","printer_kind":"spooler","usb_vid":1208,"usb_pid":514,)"
      R"("baud_rate":115200,"server_port":9100,"auto_start_server":false,)"
      R"("autostart_enabled":false,"last_print_at":"2020-01-01T02:00:00+02:00","extra":[1]})");
  const Reply r = call("save_config_cmd", with_config(sent));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");

  AppConfig expected;
  expected.printer_port = "Receipt \"A\"";
  expected.printer_kind = PrinterKind::spooler;
  expected.usb_vid = 1208;
  expected.usb_pid = 514;
  expected.baud_rate = 115200;
  expected.server_port = 9100;
  expected.auto_start_server = false;
  expected.autostart_enabled = false;
  // The +02:00 offset is folded into UTC, the older date is still taken, and the unknown key extra
  // is dropped.
  expected.last_print_at = at(sys_days{2020y / 1 / 1}, 0s);  // older than the one it replaces
  const AppState s = snapshot();
  EXPECT_EQ(s.config, expected);
  EXPECT_EQ(s.print_count, 3u);
  EXPECT_TRUE(s.server_running);
  EXPECT_EQ(load_config(dir_), expected);

  EXPECT_EQ(call("get_config").text,
            R"({"printer_port":"Receipt \"A\"","printer_kind":"spooler","usb_vid":1208,)"
            R"("usb_pid":514,"baud_rate":115200,"server_port":9100,"auto_start_server":false,)"
            R"("autostart_enabled":false,"last_print_at":"2020-01-01T00:00:00Z"})");
}

TEST_F(Commands, AFailedSaveRepliesItsErrorAndKeepsTheRecordSent) {
  // A regular file on the config path makes creating the folder fail with the OS error text, yet
  // the record sent stays in memory and in get_config.
  std::ofstream(dir_ / "blocker") << "a file where a folder should be";
  update([this](AppState& s) { s.config_dir = dir_ / "blocker" / "sub"; });
  AppConfig sent;
  sent.printer_port = "/dev/ttyUSB3";
  sent.server_port = 8080;
  const Reply r =
      call("save_config_cmd", with_config(nlohmann::json::parse(app_config_to_json(sent))));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Not a directory (os error 20)");
  EXPECT_EQ(call("get_config").text, app_config_to_json(sent));
  EXPECT_EQ(snapshot().config, sent);
}

TEST_F(Commands, CopiesOfTheRecordDoNotWaitForTheLock) {
  update([](AppState& s) { s.config.server_port = 9100; });
  // Holds the state mutex for the rest of the test; get_config and test_print must still answer,
  // and get_config must show the port set before the hold.
  StateGuard held(state_->mutex.try_lock(), state_.get());  // a slow get_status, say
  ASSERT_TRUE(held.view().config.server_port == 9100);
  const Reply config = call("get_config");
  ASSERT_TRUE(config.answered);
  EXPECT_NE(config.text.find(R"("server_port":9100)"), std::string::npos) << config.text;
  const Reply print = call("test_print");
  ASSERT_TRUE(print.answered);
  EXPECT_EQ(print.text, "No printer configured");
}

TEST_F(Commands, TestPrintRunsWithAVendorIdAlone) {
  // A vendor id alone gets past the no-printer check to the missing-port message.
  update([](AppState& s) { s.config.usb_vid = 0x04B8; });  // kind serial, no port
  const Reply r = call("test_print");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "No printer port configured");
}

TEST_F(Commands, TestPrintSendsTheReceiptAndChangesNoState) {
  test::PtyPair pty;
  update([&](AppState& s) {
    s.config.printer_port = pty.path();
    s.config.baud_rate = 19200;
  });
  const Reply r = call("test_print");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  // The NUL byte is appended on its own because the C string literal it would sit in ends at that
  // byte.
  const std::string expected =
      "\x1b@Plovex Print Tolvic\nTest print OK\n\n\n\n\n\n\x1dV" + std::string(1, '\0');
  const auto got = pty.read_bytes(expected.size(), 2000ms);
  EXPECT_EQ(std::string(got.begin(), got.end()), expected);
  const AppState s = snapshot();
  // A test print counts nothing, stamps no date and writes no file.
  EXPECT_EQ(s.print_count, 0u);
  EXPECT_FALSE(s.config.last_print_at.has_value());
  EXPECT_FALSE(fs::exists(dir_ / "config.json"));
}

TEST_F(Commands, TwoStartsInARowRunOneServer) {
  const std::uint16_t port = test::free_port_range();
  update([&](AppState& s) { s.config.server_port = port; });
  // The second start replies null as well, and only one server may end up on the port.
  EXPECT_EQ(call("start_server_cmd").text, "null");
  EXPECT_EQ(call("start_server_cmd").text, "null");
  expect_one_server_then_stop(port);
}

}  // namespace
}  // namespace plovex
