#include "app/dispatcher.hpp"

#include "config/app_config.hpp"
#include "logging/log.hpp"
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plovex {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Keeps every formatted log line.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// Listening sockets on ten consecutive loopback ports, so that no server can start there.
struct TakenPorts {
  std::uint16_t first = 0;
  std::vector<int> fds;

  TakenPorts() {
    for (std::uint16_t base = 42000; base < 60000 && fds.empty(); base += 37) {
      for (int i = 0; i < 10; ++i) {
        const int fd = listen_on(static_cast<std::uint16_t>(base + i));
        if (fd < 0) {
          close_all();
          break;
        }
        fds.push_back(fd);
      }
      if (!fds.empty()) first = base;
    }
  }
  ~TakenPorts() { close_all(); }
  void close_all() {
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
  static int listen_on(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
};

struct Reply {
  bool matched = false;
  bool answered = false;
  bool ok = false;
  std::string text;  // the value's JSON text, or the error text
};

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/plovex-commands-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    state_ = make_shared_state(AppState{dir_, AppConfig{}, 0, false});
    sink_ = std::make_shared<CaptureSink>();
    log::add_sink(sink_);
  }
  void TearDown() override {
    log::remove_sink(sink_);
    // Stops a server that a test may have started.
    call("stop_server_cmd");
    fs::remove_all(dir_);
  }

  Reply call(std::string_view name, CommandArgs args = {}) {
    auto done = std::make_shared<std::promise<Result<std::string>>>();
    auto fut = done->get_future();
    Reply r;
    r.matched = dispatch_command(rt_.executor(), state_, name, std::move(args),
                                 [done](Result<std::string> v) { done->set_value(std::move(v)); });
    if (fut.wait_for(10s) != std::future_status::ready) return r;
    auto v = fut.get();
    r.answered = true;
    r.ok = v.ok();
    r.text = v.ok() ? v.value() : v.error();
    return r;
  }

  static CommandArgs with_config(nlohmann::json value) {
    CommandArgs args;
    args.object = nlohmann::json::object({{"config", std::move(value)}});
    return args;
  }

  AppState snapshot() {
    std::promise<AppState> p;
    auto f = p.get_future();
    runtime::spawn_detached(rt_.executor(), copy_state(state_, &p));
    return f.get();
  }
  static boost::asio::awaitable<void> copy_state(SharedState s, std::promise<AppState>* p) {
    auto guard = co_await lock_state(s);
    p->set_value(*guard);
  }

  // Waits until the log holds a line that contains text; false after the time-out.
  bool wait_for_log(std::string_view text, std::chrono::milliseconds limit = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (count_log(text) > 0) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::size_t count_log(std::string_view text) {
    std::size_t n = 0;
    for (const auto& l : sink_->lines()) n += l.find(text) != std::string::npos;
    return n;
  }

  runtime::Runtime rt_{3};
  fs::path dir_;
  SharedState state_;
  std::shared_ptr<CaptureSink> sink_;
};

TEST_F(Dispatcher, UnknownNamesAreRejectedAtOnce) {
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
    state_->state.config.printer_kind = kind;  // no task runs between the calls
    state_->state.config.usb_pid = 0x0202;
    const Reply r = call("test_print");
    EXPECT_TRUE(r.matched && r.answered && !r.ok);
    EXPECT_EQ(r.text, "No printer configured");
  }
}

TEST_F(Dispatcher, StopWithoutServerRepliesNullAndClearsTheFlag) {
  state_->state.server_running = true;  // as after a start that found no port
  const Reply r = call("stop_server_cmd", with_config(1));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "null");
  EXPECT_FALSE(snapshot().server_running);
  EXPECT_EQ(call("stop_server_cmd").text, "null");
  EXPECT_FALSE(snapshot().server_running);
}

TEST_F(Dispatcher, ConcurrentStartsRunOneServerTask) {
  TakenPorts taken;
  ASSERT_EQ(taken.fds.size(), 10u);
  state_->state.config.server_port = taken.first;
  constexpr int kCalls = 8;
  std::vector<std::future<Reply>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async, [this] { return call("start_server_cmd"); }));
  }
  for (auto& c : calls) {
    const Reply r = c.get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "null");
  }
  // Every start fails here, so each server task leaves one line.
  ASSERT_TRUE(wait_for_log("Server error: "));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count_log("Server error: "), 1u);
  const AppState s = snapshot();
  EXPECT_TRUE(s.server_running);  // a failed start leaves the flag set
  EXPECT_EQ(s.config.server_port, taken.first);
  // While the flag is set nothing starts; after a stop the next start runs a task again.
  EXPECT_EQ(call("start_server_cmd").text, "null");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count_log("Server error: "), 1u);
  EXPECT_EQ(call("stop_server_cmd").text, "null");
  EXPECT_EQ(call("start_server_cmd").text, "null");
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (count_log("Server error: ") < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(count_log("Server error: "), 2u);
}

TEST_F(Dispatcher, StatusOfTheDefaultRecordIs126Bytes) {
  const Reply r = call("get_status", with_config("ignored"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text, R"({"server_running":false,"server_port":7070,"printer_port":null,)"
                    R"("printer_connected":false,"last_print_at":null,"print_count":0})");
  EXPECT_EQ(r.text.size(), 126u);
}

}  // namespace
}  // namespace plovex
