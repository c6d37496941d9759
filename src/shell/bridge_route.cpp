/*
 * Turns a page's posted message, already read into plain values, into a routing decision: refused
 * with an error text, a plugin call split into area and command, or an application command.
 * route_message checks the message's shape first, then reads its arguments, then applies the
 * permission table to plugin calls. Plain application commands pass only from the compiled-in
 * page, which is_local_page recognises by the URI's prefix.
 */
#include "shell/bridge_route.hpp"

#include "shell/shell.hpp"

#include <fmt/format.h>

namespace plovex::shell {
namespace {

// Takes the route by reference: a message built from its fields is then read before the route
// is moved, whatever order the compiler evaluates the arguments in.
BridgeRoute refuse(BridgeRoute& route, std::string error) {
  route.target = BridgeTarget::refused;
  route.error = std::move(error);
  return std::move(route);
}

}  // namespace

bool is_local_page(std::string_view uri) {
  // The origin must be followed by a slash, so a URI that only continues the origin's text with
  // other characters counts as remote.
  return uri.starts_with(kOrigin) && uri.substr(kOrigin.size()).starts_with('/');
}

BridgeRoute route_message(const BridgeMessage& message, const BridgeCaller& caller) {
  BridgeRoute route;
  if (!message.is_object) {
    return refuse(route, "invalid IPC message: expected an object {cmd, args}");
  }
  // Set before the cmd check, so even a refusal of a malformed cmd is answered in the form the
  // injected script expects.
  route.reply_as_text = message.from_script;
  if (!message.cmd) return refuse(route, "invalid IPC message: `cmd` must be a string");
  const std::string& cmd = *message.cmd;

  if (message.bytes_flagged || message.args == BridgeArgs::bytes) {
    route.bytes_payload = true;
  } else if (message.args == BridgeArgs::object && message.args_json) {
    auto parsed = nlohmann::json::parse(*message.args_json, nullptr, false);
    if (parsed.is_object()) route.args = std::move(parsed);
  }

  const bool remote = !is_local_page(caller.page_uri);
  if (cmd.starts_with("plugin:")) {
    if (!is_allowed(caller.permissions, cmd, caller.window, remote)) {
      return refuse(route, fmt::format("{} not allowed on window \"{}\"", cmd, caller.window));
    }
    const auto bar = cmd.find('|');
    // Skips the 7 characters of "plugin:": "plugin:fs|read" gives name "fs" and command "read";
    // with no bar the name is the rest and the command is the whole cmd.
    route.name = cmd.substr(7, bar == std::string::npos ? bar : bar - 7);
    route.command = bar == std::string::npos ? cmd : cmd.substr(bar + 1);
    if (!caller.has_plugin || !caller.has_plugin(route.name)) {
      return refuse(route, fmt::format("plugin {} not found", route.name));
    }
    route.target = BridgeTarget::plugin;
    return route;
  }
  if (remote) {
    return refuse(route, fmt::format("Command {} not allowed from a remote origin", cmd));
  }
  route.target = BridgeTarget::command;
  route.name = cmd;
  return route;
}

}  // namespace plovex::shell
