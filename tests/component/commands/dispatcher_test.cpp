/*
 * Tests of command dispatch through the CommandFixture. A name must match exactly, or the reply
 * has matched false. Argument errors for save_config_cmd share one prefix, and state changes are
 * checked with snapshot() and the config file.
 */
#include "app/dispatcher.hpp"

#include "fixture.hpp"
#include "support/ports.hpp"

#include <gtest/gtest.h>

namespace plovex {
namespace {

using namespace std::chrono_literals;
using test::Reply;
namespace fs = std::filesystem;

class Dispatcher : public test::CommandFixture {};

TEST_F(Dispatcher, UnknownNamesAreRejectedAtOnce) {
  // Matching is exact and case-sensitive: changed case, a space at either end, a shortened name,
  // the empty name and a plugin-style name all get "Command <name> not found".
  for (const char* name : {"Get_config", "GET_CONFIG", "get_config ", " get_config", "get_confi",
                           "save_config", "", "plugin:autostart|enable"}) {
    const Reply r = call(name);
    EXPECT_FALSE(r.matched) << "name: " << name;
    EXPECT_TRUE(r.answered && !r.ok) << "name: " << name;
    EXPECT_EQ(r.text, std::string("Command ") + name + " not found");
  }
}

TEST_F(Dispatcher, SaveConfigArgumentErrorsChangeNothing) {
  CommandArgs bytes;
  bytes.bytes_payload = true;
  CommandArgs not_an_object;
  not_an_object.object = nlohmann::json::array({1, 2});
  CommandArgs other_key;
  other_key.object = {{"Config", nlohmann::json::object()}};
  struct Case {
    const char* what;
    CommandArgs args;
    std::string reply;
  };
  const std::string prefix = "invalid args `config` for command `save_config_cmd`: ";
  // A bytes payload has its own message; no arguments, an array instead of an object, and a key
  // spelled Config all count as a missing config key.
  const Case cases[] = {
      {"bytes", bytes,
       prefix + "command save_config_cmd expected a value for key config but the IPC call used a "
                "bytes payload"},
      {"no arguments", CommandArgs{},
       prefix + "command save_config_cmd missing required key config"},
      {"not an object", not_an_object,
       prefix + "command save_config_cmd missing required key config"},
      {"key in another case", other_key,
       prefix + "command save_config_cmd missing required key config"},
  };
  for (const auto& c : cases) {
    const Reply r = call("save_config_cmd", c.args);
    EXPECT_TRUE(r.matched && r.answered) << c.what;
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.text, c.reply) << c.what;
  }
  EXPECT_EQ(snapshot().config, AppConfig{});
  EXPECT_FALSE(fs::exists(dir_ / "config.json"));
}

TEST_F(Dispatcher, TestPrintWithoutPortOrVendorIdRefusesForEveryKind) {
  for (const auto kind : {PrinterKind::serial, PrinterKind::usb, PrinterKind::spooler}) {
    update([kind](AppState& s) {
      s.config.printer_kind = kind;
      // A product id alone, with no port and no vendor id, is refused the same way for all three
      // kinds.
      s.config.usb_pid = 0x0202;
    });
    const Reply r = call("test_print");
    EXPECT_TRUE(r.matched && r.answered && !r.ok);
    EXPECT_EQ(r.text, "No printer configured");
  }
}

TEST_F(Dispatcher, StopWithoutServerRepliesNullAndClearsTheFlag) {
  update([](AppState& s) { s.server_running = true; });  // as after a start that found no port
  // Stop clears the flag even with no server to stop, and ignores its argument; a second stop
  // still replies null.
  const Reply r = call("stop_server_cmd", with_config(1));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "null");
  EXPECT_FALSE(snapshot().server_running);
  EXPECT_EQ(call("stop_server_cmd").text, "null");
  EXPECT_FALSE(snapshot().server_running);
}

TEST_F(Dispatcher, ConcurrentStartsRunOneServer) {
  const std::uint16_t port = test::free_port_range();
  update([&](AppState& s) { s.config.server_port = port; });
  constexpr int kCalls = 8;
  std::vector<std::future<Reply>> calls;
  for (int i = 0; i < kCalls; ++i) {
    // Eight calls run on their own threads; each replies null, but only one server may run, so
    // only one start can hold the flag.
    calls.push_back(std::async(std::launch::async, [this] { return call("start_server_cmd"); }));
  }
  for (auto& c : calls) {
    const Reply r = c.get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "null");
  }
  expect_one_server_then_stop(port);
}

TEST_F(Dispatcher, StatusOfTheDefaultRecordIs126Bytes) {
  // The argument is ignored; the default status is 126 bytes.
  const Reply r = call("get_status", with_config("ignored"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text, R"({"server_running":false,"server_port":7070,"printer_port":null,)"
                    R"("printer_connected":false,"last_print_at":null,"print_count":0})");
  EXPECT_EQ(r.text.size(), 126u);
}

}  // namespace
}  // namespace plovex
