#pragma once
// Which shell and plugin commands a page may call: the permission lists of the shell and its
// plugins, a capability naming some of them, and the table they resolve to.

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plovex::shell {

// One permission of a list: commands it allows or denies, a scope, or a set of other permissions.
struct Permission {
  std::string name;  // "allow-show", "default"
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::vector<nlohmann::json> scope_allow;
  std::vector<nlohmann::json> scope_deny;
  std::vector<std::string> set;  // references: "allow-x" in this list, or "<list key>:<name>"
};

struct PermissionList {
  std::string key;   // "core:window", "autostart"
  std::string area;  // the command prefix: "window", "autostart"; empty for "core"
  std::vector<Permission> permissions;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // window label patterns
  bool local = true;                 // granted to the compiled-in page only
  std::vector<std::string> permissions;
};

struct Grant {
  std::string window;  // window label pattern
  bool local = true;
};

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct PermissionTable {
  std::map<std::string, std::vector<Grant>> allowed;  // "plugin:<area>|<command>"
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::string, Scope> global_scopes;  // by area
};

// A list from its data form: {"key", "area", "commands": [...], "permissions": [...],
// "default": [...]}. Every command gets "allow-<kebab>" and "deny-<kebab>".
Result<PermissionList> permission_list_from_json(const nlohmann::json& j);
Result<Capability> capability_from_json(const nlohmann::json& j);

// Resolves the capabilities against the lists; fails on an unknown permission reference.
Result<PermissionTable> resolve_permissions(const std::vector<PermissionList>& lists,
                                            const std::vector<Capability>& capabilities);

// Whether the table lets a page in the given window call the command; remote = not the
// compiled-in page.
bool is_allowed(const PermissionTable& table, std::string_view command, std::string_view window,
                bool remote);

// Simple glob: '*' matches any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace plovex::shell
