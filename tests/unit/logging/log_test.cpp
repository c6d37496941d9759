/*
 * Checks the log line format and the file logger. format_line builds an spdlog log_msg by hand and
 * runs it through make_line_formatter, so the result can be compared as exact text. The file tests
 * install a logger on a temporary file and read it back. A line is the UTC time as HH:MM:SS, the
 * level in brackets, then the message, and the target name never shows.
 */
#include "logging/log.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace plovex::log {
namespace {

namespace fs = std::filesystem;

using test::read_file;

std::string format_line(std::chrono::system_clock::time_point t, spdlog::level::level_enum level,
                        std::string_view target, std::string_view message) {
  // The source location is left empty and the target goes in as the logger name; the expected
  // lines show that neither is printed.
  const spdlog::details::log_msg msg(t, spdlog::source_loc{}, target, level, message);
  spdlog::memory_buf_t out;
  make_line_formatter()->format(msg, out);
  return std::string(out.data(), out.size());
}

TEST(LogLine, TimeInUtcLevelAndMessageWithoutTarget) {
  // Local time far from UTC must not show: the line carries UTC.
  ::setenv("TZ", "XYZ-5:45", 1);  // UTC+05:45, no time-zone data needed
  ::tzset();
  using namespace std::chrono;
  // 2025-01-15T10:30:45.900Z
  const system_clock::time_point t{seconds{1736937045} + milliseconds{900}};
  // Each level maps to its own bracketed tag. 1736937045 s is 10:30:45 UTC, and the 900 ms are
  // dropped rather than rounded up to 46.
  const struct {
    spdlog::level::level_enum level;
    std::string line;
  } cases[] = {
      {spdlog::level::err, "10:30:45 [ERROR] Print to COM3 failed: x\n"},
      {spdlog::level::warn, "10:30:45 [WARN] Print to COM3 failed: x\n"},
      {spdlog::level::info, "10:30:45 [INFO] Print to COM3 failed: x\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(t, c.level, kServerTarget, "Print to COM3 failed: x"), c.line);
  }
  // At epoch zero with an empty message, the line still keeps the space after the tag and ends
  // with the newline.
  EXPECT_EQ(format_line(system_clock::time_point{seconds{0}}, spdlog::level::info, kLibTarget, ""),
            "00:00:00 [INFO] \n");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(FileLogger, AppendsEveryTargetAtInfoAndAboveAtOnce) {
  const test::TempDir temp("plovex-log");
  ASSERT_FALSE(temp.path().empty());
  const fs::path& dir = temp.path();
  const fs::path file = dir / "print-tolvic.log";
  {
    // A line written before installing shows that the logger appends to the file instead of
    // truncating it.
    std::ofstream old(file);
    old << "earlier line\n";
  }
  ASSERT_TRUE(install_file_logger(file).ok());
  lib().info("Plovex Print Tolvic starting up");
  server().error("Print to {} failed: {}", "COM3", "Access denied");
  commands().warn("careful");
  // Debug is below info, and the regex has no line for it, so the match fails if this call writes
  // anything.
  lib().debug("not written");
  target("gtk").info("from a library");
  // Written at once: the file holds each line as soon as the call returns.
  const std::string content = read_file(file);
  const std::regex expected(
      "earlier line\n"
      "\\d\\d:\\d\\d:\\d\\d \\[INFO\\] Plovex Print Tolvic starting up\n"
      "\\d\\d:\\d\\d:\\d\\d \\[ERROR\\] Print to COM3 failed: Access denied\n"
      "\\d\\d:\\d\\d:\\d\\d \\[WARN\\] careful\n"
      "\\d\\d:\\d\\d:\\d\\d \\[INFO\\] from a library\n");
  EXPECT_TRUE(std::regex_match(content, expected)) << content;
  // The regex already fixes each line's shape; this also guards that this name appears nowhere in
  // the file.
  EXPECT_EQ(content.find("plovex_print_tolvic_lib"), std::string::npos);
}

TEST(FileLogger, AFileThatCannotBeOpenedIsAnError) {
  // The parent folder does not exist, so opening fails, and the error carries the bare system text
  // with no code suffix.
  const auto r = install_file_logger("/nonexistent-folder/print-tolvic.log");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory");
}

}  // namespace
}  // namespace plovex::log
