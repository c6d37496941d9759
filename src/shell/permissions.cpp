/*
 * Reads permission lists and capabilities from JSON, flattens each capability into allowed and
 * denied commands and scopes, and decides whether a window may call a command. Each list ends with
 * a "default" permission whose set holds the list's defaults. resolve_permissions runs one
 * Resolver per capability, which follows set references recursively. It then files a Grant per
 * window pattern under "plugin:<area>|<command>" keys and merges scopes by area. is_allowed checks
 * denials before grants.
 */
#include "shell/permissions.hpp"

#include <fmt/format.h>

#include <set>

namespace plovex::shell {
namespace {

// Only underscores change: "set_title" becomes "set-title".
std::string kebab(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// A missing key gives an empty vector; a non-string element throws a json exception, which both
// callers catch.
std::vector<std::string> strings(const nlohmann::json& j, const char* key) {
  std::vector<std::string> out;
  if (j.contains(key)) {
    for (const auto& v : j.at(key)) out.push_back(v.get<std::string>());
  }
  return out;
}

struct Resolver {
  const std::vector<PermissionList>& lists;
  std::set<std::pair<std::string, std::string>> allow;  // area, command
  std::set<std::pair<std::string, std::string>> deny;
  std::map<std::string, Scope> scopes;
  // Ids "<list key>:<name>" already expanded for this capability.
  std::set<std::string> visiting;

  const PermissionList* find_list(std::string_view key) const {
    for (const auto& l : lists) {
      if (l.key == key) return &l;
    }
    return nullptr;
  }

  // "core:window:allow-show" → list "core:window", name "allow-show"; a bare name is local.
  Result<void> add(const PermissionList* current, const std::string& ref) {
    const PermissionList* list = current;
    std::string name = ref;
    // The last colon splits, so list keys may hold colons: "core:window:allow-show" gives list
    // "core:window", name "allow-show".
    if (auto colon = ref.rfind(':'); colon != std::string::npos) {
      list = find_list(std::string_view(ref).substr(0, colon));
      name = ref.substr(colon + 1);
    } else if (!list) {
      list = find_list(ref);
      name = "default";
    }
    if (!list) return Error{fmt::format("unknown permission list in `{}`", ref)};
    const Permission* perm = nullptr;
    for (const auto& p : list->permissions) {
      // No break, so among duplicate names the last one wins.
      if (p.name == name) perm = &p;
    }
    if (!perm) return Error{fmt::format("unknown permission `{}:{}`", list->key, name)};
    const std::string id = list->key + ":" + name;
    // visiting is never cleared, so a second reference is a no-op and a cycle a→b→a stops at the
    // second visit of a.
    if (!visiting.insert(id).second) return success();  // already taken (or a cycle)
    for (const auto& c : perm->allow_commands) allow.emplace(list->area, c);
    for (const auto& c : perm->deny_commands) deny.emplace(list->area, c);
    if (!perm->scope_allow.empty() || !perm->scope_deny.empty()) {
      // Core lists have an empty area, so their scopes share the key "".
      auto& s = scopes[list->area];
      s.allow.insert(s.allow.end(), perm->scope_allow.begin(), perm->scope_allow.end());
      s.deny.insert(s.deny.end(), perm->scope_deny.begin(), perm->scope_deny.end());
    }
    for (const auto& r : perm->set) {
      // Nested references resolve against this list, so a bare name in a set is local, and the
      // first error returns unchanged.
      if (auto res = add(list, r); !res) return res;
    }
    return success();
  }
};

}  // namespace

Result<PermissionList> permission_list_from_json(const nlohmann::json& j) {
  try {
    PermissionList list;
    list.key = j.at("key").get<std::string>();
    list.area = j.value("area", std::string());
    // "set_title" yields "allow-set-title" and "deny-set-title".
    for (const auto& c : strings(j, "commands")) {
      Permission allow, deny;
      allow.name = "allow-" + kebab(c);
      allow.allow_commands = {c};
      deny.name = "deny-" + kebab(c);
      deny.deny_commands = {c};
      list.permissions.push_back(std::move(allow));
      list.permissions.push_back(std::move(deny));
    }
    if (j.contains("permissions")) {
      for (const auto& p : j.at("permissions")) {
        Permission perm;
        perm.name = p.at("name").get<std::string>();
        if (p.contains("commands")) {
          perm.allow_commands = strings(p.at("commands"), "allow");
          perm.deny_commands = strings(p.at("commands"), "deny");
        }
        if (p.contains("scope")) {
          for (const auto& s : p.at("scope").value("allow", nlohmann::json::array()))
            perm.scope_allow.push_back(s);
          for (const auto& s : p.at("scope").value("deny", nlohmann::json::array()))
            perm.scope_deny.push_back(s);
        }
        perm.set = strings(p, "permissions");
        list.permissions.push_back(std::move(perm));
      }
    }
    // Appended last, so with the last-match lookup in add it overrides a "default" written under
    // "permissions".
    Permission defaults;
    defaults.name = "default";
    defaults.set = strings(j, "default");
    list.permissions.push_back(std::move(defaults));
    return list;
  } catch (const nlohmann::json::exception& e) {
    return Error{fmt::format("invalid permission list: {}", e.what())};
  }
}

Result<Capability> capability_from_json(const nlohmann::json& j) {
  try {
    Capability cap;
    cap.identifier = j.at("identifier").get<std::string>();
    cap.windows = strings(j, "windows");
    // A capability without "local" is granted to the compiled-in page only.
    cap.local = j.value("local", true);
    cap.permissions = strings(j, "permissions");
    return cap;
  } catch (const nlohmann::json::exception& e) {
    return Error{fmt::format("invalid capability: {}", e.what())};
  }
}

Result<PermissionTable> resolve_permissions(const std::vector<PermissionList>& lists,
                                            const std::vector<Capability>& capabilities) {
  PermissionTable table;
  for (const auto& cap : capabilities) {
    // A fresh Resolver per capability keeps one capability's visited ids from hiding permissions
    // from the next.
    Resolver r{lists, {}, {}, {}, {}};
    for (const auto& ref : cap.permissions) {
      if (auto res = r.add(nullptr, ref); !res) {
        return Error{fmt::format("capability `{}`: {}", cap.identifier, res.error())};
      }
    }
    auto key = [](const std::pair<std::string, std::string>& c) {
      // Area "window", command "show" gives "plugin:window|show"; an empty core area gives
      // "plugin:|show".
      return fmt::format("plugin:{}|{}", c.first, c.second);
    };
    // A capability without windows grants nothing, though its scopes still merge below.
    for (const auto& window : cap.windows) {
      for (const auto& c : r.allow) table.allowed[key(c)].push_back({window, cap.local});
      for (const auto& c : r.deny) table.denied[key(c)].push_back({window, cap.local});
    }
    for (auto& [area, scope] : r.scopes) {
      auto& s = table.global_scopes[area];
      s.allow.insert(s.allow.end(), scope.allow.begin(), scope.allow.end());
      s.deny.insert(s.deny.end(), scope.deny.begin(), scope.deny.end());
    }
  }
  return table;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // star is the last '*' seen, mark the text position it now covers; on a mismatch the star takes
  // one more character. "a*c" against "abbc": the star grows over "b", then "bb", then "c" matches
  // and p reaches the end.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_allowed(const PermissionTable& table, std::string_view command, std::string_view window,
                bool remote) {
  auto matches = [&](const std::vector<Grant>& grants) {
    for (const auto& g : grants) {
      // A local grant matches only the compiled-in page; a non-local grant matches both.
      if (glob_match(g.window, window) && (g.local ? !remote : true)) return true;
    }
    return false;
  };
  const std::string key(command);
  // A matching denial wins over any grant, and a command with no grant entry is refused.
  if (auto d = table.denied.find(key); d != table.denied.end() && matches(d->second)) return false;
  auto a = table.allowed.find(key);
  return a != table.allowed.end() && matches(a->second);
}

}  // namespace plovex::shell
