#include "platform/serial_ports.hpp"

#include <libserialport.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace plovex::platform {
namespace {

// Native ports on a PCI card are told apart by the bus their device sits on.
bool on_pci_bus(const std::string& path) {
  auto tty = std::filesystem::path(path).filename();
  std::error_code ec;
  auto subsystem = std::filesystem::read_symlink("/sys/class/tty" / tty / "device/subsystem", ec);
  return !ec && subsystem.filename() == "pci";
}

// The serial8250 driver registers a fixed number of ports; only those with a UART behind them
// are ports.
bool uart_present(const std::string& device) {
  int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  serial_struct info{};
  bool present = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return present;
}

struct DirClose {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The device of the class entry `name` (at `path` from `dir_fd`) when the serial-port library's
// rules make it a port (its device has a driver that is not a virtual one); `type` is readdir's,
// DT_UNKNOWN when not known.
std::optional<std::string> port_of_entry(int dir_fd, const std::string& path, const char* name,
                                         unsigned char type, const std::string& devices) {
  bool is_link = type == DT_LNK;
  if (type == DT_UNKNOWN) {  // a file system that does not fill in the type, or no walk
    struct stat st {};
    if (fstatat(dir_fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    is_link = S_ISLNK(st.st_mode);
  }
  // Class entries are links into the device tree; older layouts have folders instead.
  std::string link = path + (is_link ? "/device/driver" : "/device");
  char target[PATH_MAX];
  ssize_t length = readlinkat(dir_fd, link.c_str(), target, sizeof target);
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof target) - 1) return std::nullopt;
  const std::string_view driver(target, static_cast<std::size_t>(length));
  if (driver.find("virtual") != std::string_view::npos) return std::nullopt;
  std::string device = devices + "/" + name;
  if (driver.find("serial8250") != std::string_view::npos && !uart_present(device)) {
    return std::nullopt;
  }
  return device;
}

Error open_error() {
  char buf[256];
  return Error{strerror_r(errno, buf, sizeof buf)};  // GNU: the text, in buf or not
}

}  // namespace

namespace detail {

Result<std::vector<std::string>> list_serial_port_names(const std::string& tty_class,
                                                        const std::string& devices) {
  std::unique_ptr<DIR, DirClose> dir(opendir(tty_class.c_str()));
  if (!dir) return open_error();
  const int dir_fd = dirfd(dir.get());
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (auto device = port_of_entry(dir_fd, entry->d_name, entry->d_name, entry->d_type, devices)) {
      names.push_back(std::move(*device));
    }
  }
  return names;
}

Result<bool> serial_port_listed(const std::string& tty_class, const std::string& devices,
                                const std::string& port) {
  // The one entry the name can come from: `devices`, a slash, then a name of the folder. Looked
  // up by its whole path, so that no descriptor of the folder is opened.
  bool listed = false;
  if (port.size() > devices.size() + 1 && port.compare(0, devices.size(), devices) == 0 &&
      port[devices.size()] == '/') {
    const std::string entry = port.substr(devices.size() + 1);
    if (entry != "." && entry != ".." &&
        entry.find_first_of(std::string_view("/\0", 2)) == std::string::npos) {
      listed = port_of_entry(AT_FDCWD, tty_class + "/" + entry, entry.c_str(), DT_UNKNOWN, devices)
                   .has_value();
    }
  }
  // Not listed: tell a folder that cannot be read from one without the entry, as a walk would.
  if (!listed && ::access(tty_class.c_str(), R_OK | X_OK) != 0) return open_error();
  return listed;
}

}  // namespace detail

Result<std::vector<std::string>> list_serial_port_names() {
  return detail::list_serial_port_names("/sys/class/tty", "/dev");
}

Result<bool> serial_port_listed(const std::string& port) {
  return detail::serial_port_listed("/sys/class/tty", "/dev", port);
}

Result<std::vector<SerialPortInfo>> list_serial_ports() {
  sp_port** ports = nullptr;
  sp_return rc = sp_list_ports(&ports);
  if (rc != SP_OK) {
    std::string text = "Failed to list serial ports";
    if (rc == SP_ERR_FAIL) {
      char* message = sp_last_error_message();
      if (message) text = message;
      sp_free_error_message(message);
    }
    return Error{text};
  }
  std::unique_ptr<sp_port*, decltype(&sp_free_port_list)> owner(ports, &sp_free_port_list);

  std::vector<SerialPortInfo> result;
  for (sp_port** p = ports; *p; ++p) {
    SerialPortInfo info;
    if (const char* name = sp_get_port_name(*p)) info.name = name;
    switch (sp_get_port_transport(*p)) {
      case SP_TRANSPORT_USB: {
        info.type = SerialPortType::usb;
        int vid = 0, pid = 0;
        if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
          info.vid = static_cast<std::uint16_t>(vid);
          info.pid = static_cast<std::uint16_t>(pid);
        }
        const char* description = sp_get_port_description(*p);
        if (description && *description) info.friendly_name = description;
        break;
      }
      case SP_TRANSPORT_BLUETOOTH:
        info.type = SerialPortType::bluetooth;
        break;
      default:
        info.type = on_pci_bus(info.name) ? SerialPortType::pci : SerialPortType::other;
        break;
    }
    result.push_back(std::move(info));
  }
  return result;
}

}  // namespace plovex::platform
