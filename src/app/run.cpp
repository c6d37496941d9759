#include "app/run.hpp"

#include "logging/log.hpp"

namespace plovex {

int run(int, char**) {
  log::lib().info("Plovex Print Tolvic starting up");
  return 0;
}

}  // namespace plovex
