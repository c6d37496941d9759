/*
 * Helpers for the server tests. run_on spawns a coroutine on a runtime's executor and blocks the
 * calling thread until it finishes, then returns its value or rethrows its exception. LogCapture
 * adds a recording sink to the logger for as long as it lives and keeps the target, level and
 * message of each line. eventually polls a condition every 5 milliseconds until it holds or a
 * limit passes.
 */
#pragma once
// Helpers shared by the server's unit and component tests.

#include "logging/log.hpp"
#include "runtime/runtime.hpp"

#include <spdlog/sinks/base_sink.h>
#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <exception>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace plovex::test {

namespace asio = boost::asio;

// Runs a coroutine on the run time and waits for its value on the test thread.
template <class T>
T run_on(runtime::Runtime& rt, asio::awaitable<T> task) {
  std::promise<T> done;
  auto fut = done.get_future();
  // The handler holds done by reference, which is sound because fut.get() keeps this frame alive
  // until the handler has run.
  asio::co_spawn(rt.executor(), std::move(task), [&done](std::exception_ptr e, T v) {
    if (e) {
      done.set_exception(e);
    } else {
      done.set_value(std::move(v));
    }
  });
  return fut.get();
}

// The form for coroutines with no value; the handler receives only the exception.
inline void run_on(runtime::Runtime& rt, asio::awaitable<void> task) {
  std::promise<void> done;
  auto fut = done.get_future();
  asio::co_spawn(rt.executor(), std::move(task), [&done](std::exception_ptr e) {
    if (e) {
      done.set_exception(e);
    } else {
      done.set_value();
    }
  });
  fut.get();
}

struct LogLine {
  std::string target;
  std::string level;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const LogLine& l) {
  return os << l.target << " [" << l.level << "] " << l.message;
}

// Records every line logged while it lives.
class LogCapture {
 public:
  // Adds the sink on construction and removes it on destruction, so only lines logged in that
  // scope are kept; copying is deleted so only one object removes the sink.
  LogCapture() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }
  ~LogCapture() { log::remove_sink(sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns a copy taken under the lock, so readers can use it while other threads keep logging.
  std::vector<LogLine> lines() const {
    std::lock_guard lock(sink_->lines_mu);
    return sink_->lines;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& l : lines()) out.push_back(l.message);
    return out;
  }
  void clear() {
    std::lock_guard lock(sink_->lines_mu);
    sink_->lines.clear();
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex lines_mu;
    std::vector<LogLine> lines;

   protected:
    // Copies the logger name, the level's text and the unformatted payload, so formatting patterns
    // never change what tests compare.
    void sink_it_(const spdlog::details::log_msg& msg) override {
      const auto level = spdlog::level::to_string_view(msg.level);
      std::lock_guard lock(lines_mu);
      lines.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()),
                       std::string(level.data(), level.size()),
                       std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

// Polls until the condition holds or the time is up.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts.
  return f();
}

}  // namespace plovex::test
