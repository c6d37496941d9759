/*
 * Builds the failure texts of tasks. An atomic counter hands out ids, and debug_quoted escapes a
 * message. failure_text rethrows a stored exception so that its type picks the text.
 */
#include "runtime/task_failure.hpp"

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace plovex::runtime {

std::uint64_t next_task_id() {
  static std::atomic<std::uint64_t> counter{1};
  // Relaxed order is enough, since only uniqueness matters. fetch_add returns the old value, so
  // ids start at 1.
  return counter.fetch_add(1, std::memory_order_relaxed);
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string panicked_with_message(std::uint64_t id, std::string_view message) {
  return "task " + std::to_string(id) + " panicked with message " + debug_quoted(message);
}

std::string panicked(std::uint64_t id) {
  return "task " + std::to_string(id) + " panicked";
}

std::string cancelled(std::uint64_t id) {
  return "task " + std::to_string(id) + " was cancelled";
}

std::string failure_text(std::uint64_t id, const std::exception_ptr& error) {
  try {
    // Rethrowing is the way to see the type behind an exception_ptr; each catch below picks one
    // text.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return panicked_with_message(id, e.what());
  } catch (const std::string& s) {
    return panicked_with_message(id, s);
  } catch (const char* s) {
    return panicked_with_message(id, s);
  } catch (...) {
    return panicked(id);
  }
}

}  // namespace plovex::runtime
