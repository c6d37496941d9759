#pragma once
// Where a message from the page goes: the routing rules of the command bridge on plain values.
// The web view's side reads the message into a BridgeMessage and carries out the BridgeRoute.

#include "shell/permissions.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plovex::shell {

enum class BridgeArgs { other, bytes, object };  // missing, null, array and the like are "other"

// A message as the page posted it.
struct BridgeMessage {
  bool is_object = false;            // the message is an object {cmd, args}
  bool from_script = false;          // it carries the injected script's "bridge" object
  bool bytes_flagged = false;        // whose "bytes" is true: the payload was bytes
  std::optional<std::string> cmd{};  // every byte of "cmd" when it is a string, NULs included
  BridgeArgs args = BridgeArgs::other;
  std::optional<std::string> args_json{};  // an object's JSON text, when it could be serialised
};

// Who calls: the window and the page it shows.
struct BridgeCaller {
  std::string_view window;    // the window's label
  std::string_view page_uri;  // the URI the web view shows; empty when unknown
  const PermissionTable& permissions;
  std::function<bool(std::string_view)> has_plugin;  // whether a plugin of that area exists
};

enum class BridgeTarget { refused, plugin, command };

struct BridgeRoute {
  BridgeTarget target = BridgeTarget::refused;
  std::string error;    // why the call is refused
  std::string name;     // the application command, or the plugin's area
  std::string command;  // the plugin's command
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;
  bool reply_as_text = false;  // the injected script takes the reply as JSON text
};

// Whether the URI is a file of the compiled-in page.
bool is_local_page(std::string_view uri);

BridgeRoute route_message(const BridgeMessage& message, const BridgeCaller& caller);

}  // namespace plovex::shell
