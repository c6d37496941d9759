// The printer list from this machine's real sources, with a private CUPS scheduler whose queues
// the test sets up.

#include "commands/port_list.hpp"

#include "fixture.hpp"
#include "support/cupsd_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace plovex {
namespace {

using test::Reply;

// One CUPS scheduler serves the whole suite: it is started before the first test and destroyed
// after the last, so its queues are shared, and a failed start stops the set-up.
class PortListSources : public test::CommandFixture {
 protected:
  static void SetUpTestSuite() {
    cupsd_ = std::make_unique<test::CupsdFixture>();
    ASSERT_TRUE(cupsd_->started());
  }
  static void TearDownTestSuite() { cupsd_.reset(); }
  static inline std::unique_ptr<test::CupsdFixture> cupsd_;
};

// Adds four queues, then checks that list_ports gives the serial ports first, then USB entries,
// then spooler queues, with nothing of another kind and no group out of order.
TEST_F(PortListSources, ListsTheMachinesPortsAndQueues) {
  const auto serial = platform::list_serial_ports();
  // Never printed to: the queues only have to be listed.
  const std::string device = serial && !serial->empty() ? serial->front().name : "/dev/ttyNONE";
  // On_Serial names the first listed serial port and is expected only when no port is listed;
  // Near_Serial appends a 0 to the name and is expected in every case.
  const bool device_listed = serial && !serial->empty();
  ASSERT_TRUE(cupsd_->add_queue("Receipt", "socket://127.0.0.1:9"));
  ASSERT_TRUE(cupsd_->add_queue("Fairfax_Office", "socket://127.0.0.1:9"));
  ASSERT_TRUE(cupsd_->add_queue("On_Serial", "serial:" + device + "?baud=9600"));
  ASSERT_TRUE(cupsd_->add_queue("Near_Serial", "serial:" + device + "0?baud=9600"));

  const Reply r = call("list_ports");
  ASSERT_TRUE(r.ok) << r.text;
  const auto list = nlohmann::json::parse(r.text);
  ASSERT_TRUE(list.is_array());

  std::vector<std::string> serial_names, spooler_names;
  std::size_t i = 0;
  for (; i < list.size() && list[i]["kind"] == "serial"; ++i)
    serial_names.push_back(list[i]["name"]);
  // USB entries depend on the machine, so their group is only walked past.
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

  // Sorting makes the check ignore the scheduler's order; with no serial port listed the expected
  // names become Near_Serial, On_Serial, Receipt.
  std::sort(spooler_names.begin(), spooler_names.end());
  std::vector<std::string> expected_spooler = {"Near_Serial", "Receipt"};
  if (!device_listed) expected_spooler.insert(expected_spooler.begin() + 1, "On_Serial");
  EXPECT_EQ(spooler_names, expected_spooler) << r.text;
  // Checks one entry's exact JSON text: the key order, the queue name used as its description, and
  // null USB ids for a spooler queue.
  EXPECT_NE(
      r.text.find(
          R"({"name":"Receipt","description":"Receipt","kind":"spooler","vid":null,"pid":null})"),
      std::string::npos)
      << r.text;
}

}  // namespace
}  // namespace plovex
