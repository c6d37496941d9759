// The cheap listing of serial port names that the presence check uses.

#include "platform/serial_ports.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace plovex {
namespace {

namespace fs = std::filesystem;

// A terminal class folder laid out as sysfs lays it out, with a device folder beside it.
class FakeTtyTree {
 public:
  FakeTtyTree() {
    fs::create_directories(root_ / "class/tty");
    fs::create_directories(root_ / "dev");
  }

  // A class entry linking to a device whose parent has the given driver ("" for none).
  void add_linked(const std::string& name, const std::string& driver) {
    fs::path device = root_ / "devices" / name;
    fs::create_directories(device / "tty" / name);
    fs::create_directory_symlink("../../devices/" + name + "/tty/" + name,
                                 root_ / "class/tty" / name);
    if (driver.empty()) return;
    fs::create_directory_symlink("../..", device / "tty" / name / "device");
    fs::create_directory_symlink(driver, device / "driver");
  }
  // An entry of the older layout: a folder with a device link.
  void add_folder(const std::string& name, const std::string& device_target) {
    fs::create_directories(root_ / "class/tty" / name);
    fs::create_directory_symlink(device_target, root_ / "class/tty" / name / "device");
  }
  void add_device_file(const std::string& name) { std::ofstream(root_ / "dev" / name) << ""; }

  std::string class_dir() const { return (root_ / "class/tty").string(); }
  std::string dev_dir() const { return (root_ / "dev").string(); }

 private:
  test::TempDir temp_{"plovex-tty", ::testing::TempDir()};
  const fs::path& root_ = temp_.path();
};

TEST(SerialPortNames, TheSerialPortLibrarysRules) {
  FakeTtyTree tree;
  tree.add_linked("ttyUSB0", "../../bus/usb-serial/drivers/ftdi_sio");
  tree.add_linked("ttyS2", "../../bus/serial-base/drivers/port");
  tree.add_linked("tty0", "");                                        // no device
  tree.add_linked("ttyV0", "../../bus/virtual/drivers/v");            // a virtual driver
  tree.add_linked("ttyS1", "../../bus/platform/drivers/serial8250");  // no UART behind it
  tree.add_device_file("ttyS1");
  tree.add_folder("ttyOLD", "../../../devices/pci0/0000:00:16.3");
  tree.add_folder("ttyVOLD", "../../../devices/virtual/tty/ttyVOLD");

  auto names = platform::detail::list_serial_port_names(tree.class_dir(), tree.dev_dir());
  ASSERT_TRUE(names.ok()) << names.error();
  std::sort(names->begin(), names->end());
  const std::string dev = tree.dev_dir();
  EXPECT_EQ(*names, (std::vector<std::string>{dev + "/ttyOLD", dev + "/ttyS2", dev + "/ttyUSB0"}));

  EXPECT_FALSE(platform::detail::list_serial_port_names(tree.class_dir() + "/none", dev).ok());

  // One port's own entry answers as the walk does, for every entry and for names of none.
  const std::vector<std::string> candidates = {dev + "/ttyUSB0",
                                               dev + "/ttyS2",
                                               dev + "/tty0",
                                               dev + "/ttyV0",
                                               dev + "/ttyS1",
                                               dev + "/ttyOLD",
                                               dev + "/ttyVOLD",
                                               dev + "/ttyNONE",
                                               dev + "/",
                                               dev + "/.",
                                               dev + "/..",
                                               dev + "ttyS2",
                                               dev + "/ttyS2/x",
                                               dev + "/../tty/ttyS2",
                                               dev + std::string("/ttyS2\0x", 8),
                                               "/dev/ttyS2",
                                               "ttyS2",
                                               ""};
  for (const auto& name : candidates) {
    auto listed = platform::detail::serial_port_listed(tree.class_dir(), dev, name);
    ASSERT_TRUE(listed.ok()) << name;
    EXPECT_EQ(*listed, std::find(names->begin(), names->end(), name) != names->end()) << name;
  }
  EXPECT_FALSE(
      platform::detail::serial_port_listed(tree.class_dir() + "/none", dev, dev + "/ttyS2").ok());
}

// The same names, in the same order, as the serial-port library's listing of this machine.
TEST(SerialPortNames, SameAsTheFullListing) {
  auto ports = platform::list_serial_ports();
  auto names = platform::list_serial_port_names();
  ASSERT_EQ(ports.ok(), names.ok());
  if (!ports) return;
  std::vector<std::string> expected;
  for (const auto& port : *ports) expected.push_back(port.name);
  EXPECT_EQ(*names, expected);
  for (const auto& name : expected) {
    auto listed = platform::serial_port_listed(name);
    EXPECT_TRUE(listed.ok() && *listed) << name;
  }
  auto none = platform::serial_port_listed("/dev/ttyNONE");
  EXPECT_TRUE(none.ok() && !*none);
}

}  // namespace
}  // namespace plovex
