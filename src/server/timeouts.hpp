#pragma once
// How long a connection of the print server may wait for each part of a request.

#include <algorithm>
#include <chrono>

namespace plovex::server {

struct ConnectionTimeouts {
  std::chrono::milliseconds header{std::chrono::seconds(30)};  // the whole request header
  std::chrono::milliseconds body{std::chrono::seconds(30)};    // between two parts of the body
  std::chrono::milliseconds idle{std::chrono::seconds(30)};    // kept alive, no next request yet
  std::chrono::milliseconds shortest() const { return std::min({header, body, idle}); }
};

}  // namespace plovex::server
