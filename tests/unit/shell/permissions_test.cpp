/*
 * Tests the permission table built from the compiled-in page files, the resolution of permission
 * lists against capabilities, is_allowed, glob matching and the rest of the built context
 * (identity, window and default icon). context() builds that context once, on first use, and every
 * test reads the same copy. The counts and names pin the exact generated grants, so any change to
 * the bundled capabilities shows up here.
 */
#include "shell/permissions.hpp"

#include "shell/context.hpp"
#include "shell/embedded.hpp"

#include <gtest/gtest.h>

#include <map>

namespace plovex::shell {
namespace {

// A function-local static, so the context is built a single time however many tests call this.
const Context& context() {
  static const Context ctx = [] {
    auto c = build_context(generated::page_files());
    EXPECT_TRUE(c.ok()) << c.error();
    return std::move(*c);
  }();
  return ctx;
}

TEST(PermissionTable, HoldsTheGrantedCommandsOfEachArea) {
  const auto& table = context().permissions;
  std::map<std::string, int> per_area;
  // Each key is "plugin:<area>|<command>"; the area runs from index 7, just past "plugin:", up to
  // the '|'. For "plugin:window|show" the '|' is at 13, so substr(7, 6) gives "window".
  for (const auto& [command, grants] : table.allowed) {
    ASSERT_TRUE(command.starts_with("plugin:")) << command;
    per_area[command.substr(7, command.find('|') - 7)]++;
    // Each granted command has a single grant, for window "main" and a local origin only.
    ASSERT_EQ(grants.size(), 1u) << command;
    EXPECT_EQ(grants[0].window, "main") << command;
    EXPECT_TRUE(grants[0].local) << command;
  }
  // The per-area counts below add up to this total: 9+3+4+5+22+2+2+8+1+12+4+32 = 104.
  EXPECT_EQ(table.allowed.size(), 104u);
  const std::map<std::string, int> expected{{"app", 9},    {"autostart", 3}, {"event", 4},
                                            {"image", 5},  {"menu", 22},     {"notification", 2},
                                            {"opener", 2}, {"path", 8},      {"resources", 1},
                                            {"tray", 12},  {"webview", 4},   {"window", 32}};
  EXPECT_EQ(per_area, expected);
  EXPECT_TRUE(table.denied.empty());
}

// Only the opener area has a global scope, and its URL patterns are kept in the order they were
// declared.
TEST(PermissionTable, OpenerScopeAllowsFourSchemes) {
  const auto& scopes = context().permissions.global_scopes;
  ASSERT_EQ(scopes.size(), 1u);
  const auto& opener = scopes.at("opener");
  std::vector<std::string> urls;
  for (const auto& s : opener.allow) urls.push_back(s.at("url").get<std::string>());
  EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener.deny.empty());
}

// Commands missing from the table are refused like wrong windows and remote origins; the
// comparison is case-sensitive, and an area with no '|' command is refused.
TEST(PermissionTable, ChecksCommandWindowAndOrigin) {
  const auto& table = context().permissions;
  struct Case {
    const char* command;
    const char* window;
    bool remote;
    bool allowed;
  } cases[] = {
      {"plugin:autostart|enable", "main", false, true},
      {"plugin:autostart|is_enabled", "main", false, true},
      {"plugin:window|show", "main", false, true},
      {"plugin:window|minimize", "main", false, true},
      {"plugin:window|title", "main", false, true},
      {"plugin:window|close", "main", false, false},
      {"plugin:window|set_size", "main", false, false},
      {"plugin:window|set_position", "main", false, false},
      {"plugin:window|unminimize", "main", false, false},
      {"plugin:app|app_show", "main", false, false},
      {"plugin:opener|open_path", "main", false, false},
      {"plugin:notification|is_permission_granted", "main", false, false},
      {"plugin:autostart|enable", "other", false, false},
      {"plugin:autostart|enable", "main", true, false},
      {"plugin:autostart|Enable", "main", false, false},
      {"plugin:autostart", "main", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed(table, c.command, c.window, c.remote), c.allowed)
        << c.command << " from " << c.window << (c.remote ? " (remote)" : "");
  }
}

// The list defines only the command "show" and a default of "allow-show". "allow-hide" names no
// listed command, so resolution fails, while "deny-show" resolves and overrides the allow that the
// default brings in.
TEST(PermissionTable, UnknownReferenceFailsToResolve) {
  auto list = permission_list_from_json({{"key", "core:window"},
                                         {"area", "window"},
                                         {"commands", {"show"}},
                                         {"default", {"allow-show"}}});
  ASSERT_TRUE(list.ok());
  Capability cap{"c", {"main"}, true, {"core:window:allow-hide"}};
  auto table = resolve_permissions({*list}, {cap});
  ASSERT_FALSE(table.ok());
  EXPECT_EQ(table.error(), "capability `c`: unknown permission `core:window:allow-hide`");
  cap.permissions = {"core:window:default", "core:window:deny-show"};
  table = resolve_permissions({*list}, {cap});
  ASSERT_TRUE(table.ok());
  EXPECT_FALSE(is_allowed(*table, "plugin:window|show", "main", false));  // a denial wins
}

// '*' matches any run of characters, including an empty one, and a pattern without '*' must match
// the whole string, so "main" rejects "main2".
TEST(Glob, MatchesStars) {
  EXPECT_TRUE(glob_match("https://*", "https://example.com/a"));
  EXPECT_TRUE(glob_match("mailto:*", "mailto:"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*b*c", "aXbYc"));
  EXPECT_FALSE(glob_match("http://*", "https://example.com"));
  EXPECT_FALSE(glob_match("main", "main2"));
}

TEST(Context, IdentityWindowAndIcon) {
  const auto& ctx = context();
  EXPECT_EQ(ctx.identity.product_name, "Plovex Print Tolvic");
  EXPECT_EQ(ctx.identity.version, "0.1.0");
  EXPECT_EQ(ctx.package.description,
            "Plovex Print Tolvic - Local HTTP print server for thermal printers");
  EXPECT_EQ(ctx.package.minor, 1);
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Plovex Print Tolvic \u2014 Settings");
  EXPECT_EQ(w.width, 520);
  EXPECT_EQ(w.height, 600);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.resizable);
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(w.url, "index.html");
  const auto& icon = ctx.default_window_icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // A 32x32 RGBA icon holds 32*32*4 = 4096 bytes; stepping from index 3 by 4 visits each alpha
  // byte, and all of them must be 255, so the icon is fully opaque.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << i;
}

}  // namespace
}  // namespace plovex::shell
