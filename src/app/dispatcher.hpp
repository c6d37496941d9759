#pragma once
// The command dispatcher of the settings page.

#include "common/result.hpp"
#include "state/app_state.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace plovex {

// A command's named arguments as the page sent them: a JSON object, or a bytes payload.
struct CommandArgs {
  nlohmann::json object = nlohmann::json::object();
  bool bytes_payload = false;
};

// The reply: the command's value as compact JSON text ("null" included), or one error text.
using CommandReply = std::function<void(Result<std::string>)>;

// Matches the name against the seven commands (exactly, case-sensitively) and runs the command as
// a task on the executor; reply is called once, on a run-time thread. Returns true on a match,
// without waiting for the task. An unknown name is answered at once, on the calling thread, with
// "Command {} not found", and false is returned.
bool dispatch_command(const boost::asio::any_io_executor& ex, SharedState state,
                      std::string_view name, CommandArgs args, CommandReply reply);

}  // namespace plovex
