#include "server/server.hpp"

// Placeholder until the print server is written.
namespace plovex {

boost::asio::awaitable<Result<void>> start_server(SharedState, std::uint16_t) {
  co_return Error{"not implemented"};
}
boost::asio::awaitable<void> stop_server() { co_return; }

}  // namespace plovex
