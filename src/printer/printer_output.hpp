#pragma once
// The one way in which bytes reach a printer: serial, USB or the spooler, by printer_kind.

#include "common/result.hpp"
#include "config/app_config.hpp"

#include <cstdint>
#include <span>

namespace plovex {

// Blocks until the job was handed over; fails with one message. Opens and releases everything
// per call; may run on several threads at once.
Result<void> send_to_printer(const AppConfig& config, std::span<const std::uint8_t> data);

}  // namespace plovex
