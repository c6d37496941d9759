// The notification, opener and login-start plugins.

#include "platform/login_start.hpp"
#include "platform/paths.hpp"
#include "shell/plugins.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <memory>

namespace plovex::shell {
namespace {

using nlohmann::json;

// Holds the reply and the success value across the asynchronous bus call.
struct DbusCall {
  PluginReply reply;
  json value;
};

// Calls a method on the session bus; replies with value, or with the bus error.
void call_session_bus(const char* name, const char* path, const char* iface, const char* method,
                      GVariant* params, PluginReply reply, json value) {
  // Allocated on the heap so it outlives this function; it is freed here on a connection failure,
  // or by the callback.
  auto* data = new DbusCall{std::move(reply), std::move(value)};
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    // g_variant_new returns a floating reference, so sinking and then unreferencing it frees
    // params, which no call has consumed.
    g_variant_unref(g_variant_ref_sink(params));
    data->reply(Error{err->message});
    g_error_free(err);
    delete data;
    return;
  }
  // The timeout is 5000 ms; the callback takes ownership of data through unique_ptr, so it is
  // deleted on both the error and the success path.
  g_dbus_connection_call(
      bus, name, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        std::unique_ptr<DbusCall> d(static_cast<DbusCall*>(p));
        GError* e = nullptr;
        GVariant* out = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
        if (!out) {
          // Removes the remote-error prefix D-Bus adds, leaving a readable message.
          g_dbus_error_strip_remote_error(e);
          d->reply(Error{e->message});
          g_error_free(e);
          return;
        }
        g_variant_unref(out);
        // The method's output is dropped, and the value given by the caller is sent as the reply
        // instead; both callers in this file pass null.
        d->reply(d->value);
      },
      data);
  g_object_unref(bus);
}

// A missing or non-string key gives an empty string.
std::string text_arg(const json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

void notification_command(const PluginCall& call, PluginReply reply) {
  const std::string_view c = call.command;
  // Permission is always reported as granted, with no prompt.
  if (c == "request_permission" || c == "permission_state") return reply(json("granted"));
  if (c == "is_permission_granted") return reply(json(true));
  if (c == "notify") {
    // The options may be nested under "options" or given directly as the arguments.
    const json& opts = call.args.contains("options") ? call.args["options"] : call.args;
    std::string title = text_arg(opts, "title");
    if (title.empty()) title = call.app.context.identity.product_name;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Arguments of the freedesktop Notify method: the app name, replaces-id 0 for a new
    // notification, the icon, the summary, the body, empty actions and hints, and timeout -1 for
    // the server's default.
    GVariant* params =
        g_variant_new("(susssasa{sv}i)", call.app.context.identity.product_name.c_str(), 0u,
                      text_arg(opts, "icon").c_str(), title.c_str(), text_arg(opts, "body").c_str(),
                      &actions, &hints, -1);
    return call_session_bus("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                            "org.freedesktop.Notifications", "Notify", params, std::move(reply),
                            nullptr);
  }
  reply(Error{fmt::format("notification command {} is not available", c)});
}

// Deny entries are checked first, so a URL that matches both lists is refused; no opener scope, or
// no matching allow entry, refuses as well. Entries without a "url" key are skipped.
bool url_in_scope(const PermissionTable& table, const std::string& url) {
  auto it = table.global_scopes.find("opener");
  if (it == table.global_scopes.end()) return false;
  for (const auto& d : it->second.deny) {
    if (d.contains("url") && glob_match(d["url"].get<std::string>(), url)) return false;
  }
  for (const auto& a : it->second.allow) {
    if (a.contains("url") && glob_match(a["url"].get<std::string>(), url)) return true;
  }
  return false;
}

void opener_command(const PluginCall& call, PluginReply reply) {
  const std::string_view c = call.command;
  if (c == "open_url") {
    const std::string url = text_arg(call.args, "url");
    // Only an absolute URL of an allowed scheme: never a file path.
    char* scheme = g_uri_parse_scheme(url.c_str());
    const bool has_scheme = scheme != nullptr;
    g_free(scheme);
    if (!has_scheme || !url_in_scope(call.app.context.permissions, url)) {
      return reply(Error{fmt::format("Not allowed to open url {}", url)});
    }
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
      std::string msg = err->message;
      g_error_free(err);
      return reply(Error{msg});
    }
    return reply(json(nullptr));
  }
  if (c == "reveal_item_in_dir") {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    // Accepts a "paths" array, a single "path", or both; non-strings and paths that cannot become
    // a file URI are skipped.
    json paths = call.args.contains("paths") ? call.args["paths"] : json::array();
    if (call.args.contains("path")) paths.push_back(call.args["path"]);
    for (const auto& p : paths) {
      if (!p.is_string()) continue;
      char* uri = g_filename_to_uri(p.get<std::string>().c_str(), nullptr, nullptr);
      if (uri) g_variant_builder_add(&uris, "s", uri);
      g_free(uri);
    }
    // ShowItems takes the URI list and a startup id, which is empty here.
    return call_session_bus("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                            "org.freedesktop.FileManager1", "ShowItems",
                            g_variant_new("(ass)", &uris, ""), std::move(reply), nullptr);
  }
  reply(Error{fmt::format("opener command {} is not available", c)});
}

}  // namespace

Plugin notification_plugin() {
  return Plugin{"notification", notification_command};
}

Plugin opener_plugin() {
  return Plugin{"opener", opener_command};
}

// Fails when the executable's path cannot be found. The entry is built once and shared through
// shared_ptr by every copy of the handler, so each call uses the arguments given here.
Result<Plugin> autostart_plugin(const App& app, std::vector<std::string> args) {
  auto exe = platform::executable_path();
  if (!exe) return std::move(exe).take_error();
  auto entry = std::make_shared<platform::LoginStartEntry>(
      platform::LoginStartEntry{app.context.identity.product_name, *exe, std::move(args)});
  return Plugin{"autostart", [entry](const PluginCall& call, PluginReply reply) {
                  const std::string_view c = call.command;
                  if (c == "enable" || c == "disable") {
                    auto r = c == "enable" ? platform::enable_login_start(*entry)
                                           : platform::disable_login_start(*entry);
                    return r ? reply(json(nullptr)) : reply(Error{r.error()});
                  }
                  if (c == "is_enabled") {
                    auto r = platform::is_login_start_enabled(*entry);
                    return r ? reply(json(*r)) : reply(Error{r.error()});
                  }
                  reply(Error{fmt::format("autostart command {} is not available", c)});
                }};
}

}  // namespace plovex::shell
