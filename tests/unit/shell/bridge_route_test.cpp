/*
 * Tests route_message, which decides whether a message from the page's script goes to a built-in
 * command, goes to a plugin, or is refused, and what arguments it carries. One permission table is
 * built from the compiled-in page files and shared by every test. route() wraps each message with
 * a caller window, a page URI and a predicate that recognises three registered plugin areas.
 * call() builds a well-formed script message. The cases cover splitting plugin names, refusals by
 * permission and origin, malformed messages, and how arguments and byte payloads are read.
 */
#include "shell/bridge_route.hpp"

#include "shell/context.hpp"
#include "shell/embedded.hpp"

#include <gtest/gtest.h>

#include <set>

namespace plovex::shell {
namespace {

using nlohmann::json;

// Built on the first call through a function-local static and then reused, so the page files are
// parsed once for the whole test binary; the build error is printed if it fails.
const PermissionTable& table() {
  static const PermissionTable t = [] {
    auto c = build_context(generated::page_files());
    EXPECT_TRUE(c.ok()) << c.error();
    return std::move(c->permissions);
  }();
  return t;
}

// The compiled-in page origin that the table grants; the refusal cases vary the host, path and
// scheme away from it.
constexpr std::string_view kPage = "plovex://localhost/index.html";

// The defaults, window "main" at kPage, are the one combination the table grants, so a bare
// route(m) reaches permitted commands.
BridgeRoute route(const BridgeMessage& m, std::string_view window = "main",
                  std::string_view uri = kPage) {
  // Only these three areas count as registered, which is why a granted "autostart" command fails
  // with "plugin autostart not found"; std::less<> lets contains() take a string_view without
  // building a string.
  static const std::set<std::string, std::less<>> areas{"app", "window", "opener"};
  return route_message(m, BridgeCaller{window, uri, table(),
                                       [](std::string_view area) { return areas.contains(area); }});
}

// Defaults give an object from the script with a string cmd, no typed arguments and no JSON text,
// which is the minimal message that routes.
BridgeMessage call(std::string cmd, BridgeArgs args = BridgeArgs::other,
                   std::optional<std::string> args_json = std::nullopt) {
  return BridgeMessage{.is_object = true,
                       .from_script = true,
                       .cmd = std::move(cmd),
                       .args = args,
                       .args_json = std::move(args_json)};
}

// A plugin command splits at ':' and '|', so "plugin:window|show" gives name "window" and command
// "show", while a plain command keeps its whole text as the name.
TEST(BridgeRoute, SendsEachNameWhereItBelongs) {
  struct Case {
    std::string cmd;
    std::string_view window, uri;
    BridgeTarget target;
    std::string name, command, error;
  };
  // The permission check runs before the area lookup: an ungranted command reports "not allowed"
  // even for an area that exists, and only a granted one reaches "plugin ... not found".
  const Case cases[] = {
      {"print", "main", kPage, BridgeTarget::command, "print", "", ""},
      {"plugin:window|show", "main", kPage, BridgeTarget::plugin, "window", "show", ""},
      {"plugin:app|version", "main", "plovex://localhost/other.html?x#y", BridgeTarget::plugin,
       "app", "version", ""},
      // The name is every byte of it: a NUL does not cut it short.
      {std::string("print\0x", 7), "main", kPage, BridgeTarget::command, std::string("print\0x", 7),
       "", ""},
      {std::string("plugin:window|show\0", 19), "main", kPage, BridgeTarget::refused, "", "",
       std::string("plugin:window|show\0", 19) + " not allowed on window \"main\""},
      // The permission table grants the window "main" only, and the compiled-in page only.
      {"plugin:window|show", "other", kPage, BridgeTarget::refused, "", "",
       "plugin:window|show not allowed on window \"other\""},
      {"plugin:window|show", "main", "https://example.com/", BridgeTarget::refused, "", "",
       "plugin:window|show not allowed on window \"main\""},
      {"plugin:window|show", "main", "plovex://localhost", BridgeTarget::refused, "", "",
       "plugin:window|show not allowed on window \"main\""},
      {"plugin:window|show", "main", "", BridgeTarget::refused, "", "",
       "plugin:window|show not allowed on window \"main\""},
      {"plugin:window|no_such", "main", kPage, BridgeTarget::refused, "", "",
       "plugin:window|no_such not allowed on window \"main\""},
      {"plugin:window", "main", kPage, BridgeTarget::refused, "", "",
       "plugin:window not allowed on window \"main\""},
      // Granted, but no plugin of that area is registered.
      {"plugin:autostart|enable", "main", kPage, BridgeTarget::refused, "autostart", "enable",
       "plugin autostart not found"},
      {"print", "main", "https://example.com/", BridgeTarget::refused, "", "",
       "Command print not allowed from a remote origin"},
      {"print", "main", "plovex://localhostx/index.html", BridgeTarget::refused, "", "",
       "Command print not allowed from a remote origin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " from " + std::string(c.window) + " at " + std::string(c.uri));
    const auto r = route(call(c.cmd), c.window, c.uri);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.error, c.error);
    // Refused results may still carry a name, as the autostart case does, so name and command are
    // compared only for routed messages.
    if (c.target != BridgeTarget::refused) {
      EXPECT_EQ(r.name, c.name);
      EXPECT_EQ(r.command, c.command);
    }
  }
}

// A non-object reply is never sent as text, while a missing cmd is replied to as text exactly when
// the message came from the script.
TEST(BridgeRoute, RefusesMalformedMessages) {
  auto r = route(BridgeMessage{.is_object = false, .from_script = true, .cmd = "print"});
  EXPECT_EQ(r.target, BridgeTarget::refused);
  EXPECT_EQ(r.error, "invalid IPC message: expected an object {cmd, args}");
  EXPECT_FALSE(r.reply_as_text);

  for (bool from_script : {false, true}) {
    r = route(BridgeMessage{.is_object = true, .from_script = from_script});
    EXPECT_EQ(r.target, BridgeTarget::refused);
    EXPECT_EQ(r.error, "invalid IPC message: `cmd` must be a string");
    EXPECT_EQ(r.reply_as_text, from_script);
  }
}

// Arguments are taken only from an object whose JSON text parses to a JSON object; a missing,
// array or unparsable text yields an empty object, and a byte flag forces an empty object even
// when the JSON is valid.
TEST(BridgeRoute, ReadsTheArguments) {
  struct Case {
    BridgeArgs args;
    std::optional<std::string> json;
    bool flagged;
    nlohmann::json expected;
    bool bytes;
  };
  const Case cases[] = {
      {BridgeArgs::other, std::nullopt, false, json::object(), false},
      {BridgeArgs::object, R"({"a":1,"b":[true]})", false, {{"a", 1}, {"b", {true}}}, false},
      {BridgeArgs::object, std::nullopt, false, json::object(), false},  // not serialisable
      {BridgeArgs::object, "[1,2]", false, json::object(), false},
      {BridgeArgs::object, "not json", false, json::object(), false},
      {BridgeArgs::bytes, std::nullopt, false, json::object(), true},
      // The injected script flags a bytes payload and sends null in its place.
      {BridgeArgs::other, std::nullopt, true, json::object(), true},
      {BridgeArgs::object, R"({"a":1})", true, json::object(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json.value_or("(none)") + (c.flagged ? " flagged" : ""));
    auto m = call("print", c.args, c.json);
    m.bytes_flagged = c.flagged;
    const auto r = route(m);
    // ASSERT stops the case at a wrong target, because the argument fields are checked only on a
    // routed result.
    ASSERT_EQ(r.target, BridgeTarget::command);
    EXPECT_EQ(r.args, c.expected);
    EXPECT_EQ(r.bytes_payload, c.bytes);
    // The same message is sent again as a plugin call, showing that both routes read arguments and
    // byte payloads the same way.
    m.cmd = "plugin:window|show";
    const auto p = route(m);
    ASSERT_EQ(p.target, BridgeTarget::plugin);
    EXPECT_EQ(p.args, c.expected);
    EXPECT_EQ(p.bytes_payload, c.bytes);
  }
}

}  // namespace
}  // namespace plovex::shell
