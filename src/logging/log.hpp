#pragma once
// The logging facade: one logger per target, threshold info, one shared set of sinks. The file
// logger writes "HH:MM:SS [LEVEL] message\n" in UTC and flushes every line; the target never
// appears in the file.

#include "common/result.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <filesystem>
#include <memory>
#include <string_view>

namespace plovex::log {

inline constexpr std::string_view kLibTarget = "plovex_print_tolvic_lib";
inline constexpr std::string_view kServerTarget = "plovex_print_tolvic_lib::server";
inline constexpr std::string_view kCommandsTarget = "plovex_print_tolvic_lib::commands";
inline constexpr std::string_view kPrinterTarget = "plovex_print_tolvic_lib::printer";

// Loggers of the four targets. Until a sink is installed they write nowhere.
spdlog::logger& lib();
spdlog::logger& server();
spdlog::logger& commands();
spdlog::logger& printer();
// The logger of any other target (used for messages of the shell's libraries).
spdlog::logger& target(std::string_view name);

// Opens the file for appending and routes every logger to it. Fails with the system's message
// when the file cannot be opened; the program then runs without a log.
Result<void> install_file_logger(const std::filesystem::path& file);

// Routes every logger to the given sink too (tests use a capturing sink).
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// The line format of the file: "HH:MM:SS [LEVEL] message\n", time in UTC.
std::unique_ptr<spdlog::formatter> make_line_formatter();

}  // namespace plovex::log
