#include "commands/commands.hpp"

#include "config/config_json.hpp"
#include "config/settings_file.hpp"
#include "fixture.hpp"
#include "printer/test_receipt.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>

#include <chrono>
#include <fstream>

namespace plovex {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
namespace fs = std::filesystem;

class Commands : public testing::CommandFixture {};

constexpr std::string_view kDefaultRecord =
    R"({"printer_port":null,"printer_kind":"serial","usb_vid":null,"usb_pid":null,)"
    R"("baud_rate":9600,"server_port":7070,"auto_start_server":true,"autostart_enabled":true,)"
    R"("last_print_at":null})";

TEST_F(Commands, GetConfigRepliesTheRecordWhateverTheArguments) {
  CommandArgs bytes;
  bytes.bytes_payload = true;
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

}  // namespace
}  // namespace plovex
