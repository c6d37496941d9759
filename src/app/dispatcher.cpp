#include "app/dispatcher.hpp"

#include <fmt/format.h>

// Placeholder until the commands are written.
namespace plovex {

void dispatch_command(const boost::asio::any_io_executor&, SharedState, std::string_view name,
                      CommandArgs, CommandReply reply) {
  reply(Error{fmt::format("Command {} not found", name)});
}

}  // namespace plovex
