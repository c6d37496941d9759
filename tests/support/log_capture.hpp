/*
 * Captures log output for tests. A LogCapture adds a sink to the program's logging for as long as
 * it lives, and the sink turns each record into a LogLine of logger name, level text and message.
 * The lines sit under their own mutex, so a test thread can read or clear them while other threads
 * keep logging.
 */
#pragma once
// Records the lines the program logs while a test runs.

#include "logging/log.hpp"

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace plovex::test {

struct LogLine {
  std::string target;
  std::string level;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

// Prints "target [level] message", so failed comparisons show readable lines.
inline std::ostream& operator<<(std::ostream& os, const LogLine& l) {
  return os << l.target << " [" << l.level << "] " << l.message;
}

// Records every line logged while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }
  ~LogCapture() { log::remove_sink(sink_); }
  // Copies are deleted because each destructor removes the sink, and two owners would remove it
  // twice.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns a copy taken under the lock, so the caller can walk it while logging goes on.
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
    // The record's name, level and payload are copied into owned strings before the record goes
    // away.
    void sink_it_(const spdlog::details::log_msg& msg) override {
      const auto level = spdlog::level::to_string_view(msg.level);
      std::lock_guard lock(lines_mu);
      lines.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()),
                       std::string(level.data(), level.size()),
                       std::string(msg.payload.data(), msg.payload.size())});
    }
    // Nothing is buffered, so a flush has nothing to do.
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace plovex::test
