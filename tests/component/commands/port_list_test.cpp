// The printer list from this machine's real sources, with a private CUPS scheduler whose queues
// the test sets up.

#include "commands/port_list.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace plovex {
namespace {

using testing::Reply;

class PortListSources : public testing::CommandFixture {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/plovex-cupsd-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    cups_dir_ = tmpl;
    ::setenv("CUPS_SERVER", (cups_dir_ + "/cups.sock").c_str(), 1);
    ASSERT_TRUE(fixture("start"));
  }
  static void TearDownTestSuite() {
    fixture("stop");
    std::error_code ec;
    std::filesystem::remove_all(cups_dir_, ec);
  }
  static bool fixture(const std::string& command, const std::string& name = "",
                      const std::string& uri = "") {
    const std::string script =
        std::string(std::getenv("PLOVEX_SOURCE_DIR")) + "/scripts/cupsd-fixture.sh";
    std::string line = "bash '" + script + "' " + command + " '" + cups_dir_ + "'";
    if (!name.empty()) line += " '" + name + "' '" + uri + "'";
    return std::system(line.c_str()) == 0;
  }

  static inline std::string cups_dir_;
};

TEST_F(PortListSources, ListsTheMachinesPortsAndQueues) {
  const auto serial = platform::list_serial_ports();
  // Never printed to: the queues only have to be listed.
  const std::string device = serial && !serial->empty() ? serial->front().name : "/dev/ttyNONE";
  const bool device_listed = serial && !serial->empty();
  ASSERT_TRUE(fixture("add-queue", "Receipt", "socket://127.0.0.1:9"));
  ASSERT_TRUE(fixture("add-queue", "Fairfax_Office", "socket://127.0.0.1:9"));
  ASSERT_TRUE(fixture("add-queue", "On_Serial", "serial:" + device + "?baud=9600"));
  ASSERT_TRUE(fixture("add-queue", "Near_Serial", "serial:" + device + "0?baud=9600"));

  const Reply r = call("list_ports");
  ASSERT_TRUE(r.ok) << r.text;
  const auto list = nlohmann::json::parse(r.text);
  ASSERT_TRUE(list.is_array());

  std::vector<std::string> serial_names, spooler_names;
  std::size_t i = 0;
  for (; i < list.size() && list[i]["kind"] == "serial"; ++i)
    serial_names.push_back(list[i]["name"]);
  for (; i < list.size() && list[i]["kind"] == "usb"; ++i) {
  }
  for (; i < list.size() && list[i]["kind"] == "spooler"; ++i) {
    spooler_names.push_back(list[i]["name"]);
  }
  EXPECT_EQ(i, list.size()) << r.text;  // the groups in order, nothing else

  std::vector<std::string> expected_serial;
  if (serial) {
    for (const auto& p : *serial) expected_serial.push_back(p.name);
  }
  EXPECT_EQ(serial_names, expected_serial);

  std::sort(spooler_names.begin(), spooler_names.end());
  std::vector<std::string> expected_spooler = {"Near_Serial", "Receipt"};
  if (!device_listed) expected_spooler.insert(expected_spooler.begin() + 1, "On_Serial");
  EXPECT_EQ(spooler_names, expected_spooler) << r.text;
  EXPECT_NE(
      r.text.find(
          R"({"name":"Receipt","description":"Receipt","kind":"spooler","vid":null,"pid":null})"),
      std::string::npos)
      << r.text;
}

}  // namespace
}  // namespace plovex
