/*
 * Routes every named logger through one shared distribution sink, so a sink added once reaches
 * every target, including loggers created later. target creates each logger on first use under the
 * registry mutex and caches it by name. The per-target accessors keep that reference in a static.
 * install_file_logger opens an append-only file, wraps it in a sink with the line formatter and
 * adds it to the shared set.
 */
#include "logging/log.hpp"

#include "platform/append_file.hpp"

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace plovex::log {
namespace {

class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    // The system clock counts UTC seconds: the time of day is what is left of the day.
    using namespace std::chrono;
    // Example: a message at 13:05:07.9 UTC floors to 13:05:07, and subtracting the day's start
    // leaves 47107 seconds, which hh_mm_ss splits into 13, 5 and 7.
    const auto secs = floor<seconds>(msg.time);
    const hh_mm_ss time{secs - floor<days>(secs)};
    // "HH:MM:SS [" takes 10 characters plus the terminator, and hours of a day never exceed two
    // digits, so 16 bytes suffice.
    char buf[16];
    const int n = std::snprintf(
        buf, sizeof buf, "%02d:%02d:%02d [", static_cast<int>(time.hours().count()),
        static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    dest.append(buf, buf + n);
    const std::string_view level = level_text(msg.level);
    dest.append(level.data(), level.data() + level.size());
    dest.append(std::string_view("] "));
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }

 private:
  static std::string_view level_text(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace:
        return "TRACE";
      case spdlog::level::debug:
        return "DEBUG";
      case spdlog::level::info:
        return "INFO";
      case spdlog::level::warn:
        return "WARN";
      // Critical and any other level also print as ERROR.
      default:
        return "ERROR";
    }
  }
};

// Appends each line with one write, straight to the file.
class AppendFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit AppendFileSink(platform::AppendFile file) : file_(std::move(file)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // Each formatted line goes out in one append call, and flush_ does nothing because append
    // writes straight to the descriptor.
    file_.append(std::string_view(line.data(), line.size()));
  }
  void flush_() override {}

 private:
  platform::AppendFile file_;
};

struct Registry {
  std::mutex mu;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry* r = new Registry();  // outlives every thread that logs at exit
  return *r;
}

}  // namespace

spdlog::logger& target(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.loggers.find(name);
  if (it == r.loggers.end()) {
    // Every logger shares r.sinks, so sinks added before or after its creation both apply.
    auto logger = std::make_shared<spdlog::logger>(std::string(name), r.sinks);
    logger->set_level(spdlog::level::info);
    // Flushing from trace, the lowest level, flushes after every message.
    logger->flush_on(spdlog::level::trace);
    it = r.loggers.emplace(std::string(name), std::move(logger)).first;
  }
  return *it->second;
}

spdlog::logger& lib() {
  // The reference stays valid because map entries are only ever added and the registry is never
  // destroyed.
  static spdlog::logger& l = target(kLibTarget);
  return l;
}
spdlog::logger& server() {
  static spdlog::logger& l = target(kServerTarget);
  return l;
}
spdlog::logger& commands() {
  static spdlog::logger& l = target(kCommandsTarget);
  return l;
}
spdlog::logger& printer() {
  static spdlog::logger& l = target(kPrinterTarget);
  return l;
}

std::unique_ptr<spdlog::formatter> make_line_formatter() {
  return std::make_unique<LineFormatter>();
}

Result<void> install_file_logger(const std::filesystem::path& file) {
  auto opened = platform::AppendFile::open(file);
  // On failure the system's message is passed up and no sink is added.
  if (!opened) return std::move(opened).take_error();
  auto sink = std::make_shared<AppendFileSink>(std::move(opened).value());
  sink->set_formatter(make_line_formatter());
  add_sink(std::move(sink));
  return success();
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  registry().sinks->add_sink(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  registry().sinks->remove_sink(sink);
}

}  // namespace plovex::log
