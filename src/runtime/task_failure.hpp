#pragma once
// Texts that an awaiting caller receives when a job on the blocking pool ends abnormally.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace plovex::runtime {

// A process-wide, increasing task id.
std::uint64_t next_task_id();

// "task {id} panicked with message \"…\"" (message escaped as a debug string).
std::string panicked_with_message(std::uint64_t id, std::string_view message);
// "task {id} panicked"
std::string panicked(std::uint64_t id);
// "task {id} was cancelled"
std::string cancelled(std::uint64_t id);

// The failure text for an exception caught from a job: std::exception and string payloads carry
// a message, anything else does not.
std::string failure_text(std::uint64_t id, const std::exception_ptr& error);

// The text in double quotes with backslash escapes for quote, backslash and control characters.
std::string debug_quoted(std::string_view text);

}  // namespace plovex::runtime
