/*
 * Tests status_to_json on a default status and on extreme values: fixed key order, null for an
 * absent port and time, and escaping of the printer port text.
 */
#include "commands/status.hpp"

#include <gtest/gtest.h>

namespace plovex {
namespace {

// Only server_port is set, so the other fields keep their defaults and render as false, null and 0
// in exactly 126 bytes.
TEST(StatusJson, DefaultStatusIs126Bytes) {
  AppStatus status;
  status.server_port = 7070;
  const std::string json = status_to_json(status);
  EXPECT_EQ(json, R"({"server_running":false,"server_port":7070,"printer_port":null,)"
                  R"("printer_connected":false,"last_print_at":null,"print_count":0})");
  EXPECT_EQ(json.size(), 126u);
}

// Quote, backslash, newline and 0x1f are escaped, while 0x7f and the UTF-8 bytes pass through
// unchanged. The count is the largest 64-bit unsigned value.
TEST(StatusJson, ValuesAndEscapes) {
  const AppStatus status{true,
                         65535,
                         std::string("Q\"\\\n\x1f\x7f\xC3\xA9"),
                         true,
                         std::string("2025-01-15T10:30:45.500+00:00"),
                         18446744073709551615ull};
  EXPECT_EQ(status_to_json(status),
            "{\"server_running\":true,\"server_port\":65535,"
            "\"printer_port\":\"Q\\\"\\\\\\n\\u001f\x7f\xC3\xA9\",\"printer_connected\":true,"
            "\"last_print_at\":\"2025-01-15T10:30:45.500+00:00\","
            "\"print_count\":18446744073709551615}");
}

}  // namespace
}  // namespace plovex
