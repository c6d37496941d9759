// The shell's own command areas "app" and "window", and the areas without a page-side use here.

#include "shell/native.hpp"
#include "shell/plugins.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

namespace plovex::shell {
namespace {

using nlohmann::json;

// Reports GDK's logical geometry in device pixels by multiplying by the monitor's integer scale:
// 1920x1080 at scale 2 is reported as 3840x2160. A null monitor gives JSON null, and a missing
// model gives a null name.
json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle g, work;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &work);
  const int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", {{"width", g.width * scale}, {"height", g.height * scale}}},
          {"position", {{"x", g.x * scale}, {"y", g.y * scale}}},
          {"workArea",
           {{"position", {{"x", work.x * scale}, {"y", work.y * scale}}},
            {"size", {{"width", work.width * scale}, {"height", work.height * scale}}}}},
          {"scaleFactor", scale}};
}

// A string "label" picks that window, or null when get_window finds none; otherwise the calling
// window, only when gtk_of returns non-null for it.
Window* target_window(const PluginCall& call) {
  if (call.args.contains("label") && call.args["label"].is_string()) {
    return get_window(call.app, call.args["label"].get<std::string>());
  }
  return gtk_of(call.window) ? &call.window : nullptr;
}

void window_command(const PluginCall& call, PluginReply reply) {
  const std::string_view c = call.command;
  // Answered before any target window is needed, so it works without one; windows for which gtk_of
  // is null are left out.
  if (c == "get_all_windows") {
    json labels = json::array();
    for (auto& w : call.app.windows) {
      if (gtk_of(*w)) labels.push_back(w->label);
    }
    return reply(labels);
  }
  Window* w = target_window(call);
  if (!w) return reply(Error{"window not found"});
  GtkWindow* g = GTK_WINDOW(w->native->gtk);
  GdkWindow* gdk = gtk_widget_get_window(w->native->gtk);
  const int scale = gtk_widget_get_scale_factor(w->native->gtk);
  // Without a GdkWindow the state is empty, so every is_ state query below reports false.
  const GdkWindowState st = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  // Maps a Result<void> to a null reply, or to its error.
  auto ok = [&](Result<void> r) { r ? reply(json(nullptr)) : reply(Error{r.error()}); };

  if (c == "show") return ok(show(*w));
  if (c == "hide") return ok(hide(*w));
  if (c == "set_focus") return ok(set_focus(*w));
  if (c == "minimize") return ok(minimize(*w));
  if (c == "title") return reply(json(gtk_window_get_title(g) ? gtk_window_get_title(g) : ""));
  if (c == "scale_factor") return reply(json(scale));
  if (c == "inner_size" || c == "outer_size") {
    GtkAllocation a;
    // The inner size is the allocation of the window's child, so decorations are excluded; the
    // outer size takes the frame extents, falling back to the inner size without a GdkWindow.
    gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(g)), &a);
    int width = a.width, height = a.height;
    if (c == "outer_size" && gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    }
    // Logical sizes times the widget's scale give device pixels.
    return reply(json{{"width", width * scale}, {"height", height * scale}});
  }
  if (c == "inner_position" || c == "outer_position") {
    int x = 0, y = 0;
    if (gdk && c == "inner_position") {
      // The origin is the client area's corner in root coordinates, while the frame extents start
      // at the decoration's corner; without a GdkWindow both report 0,0.
      gdk_window_get_origin(gdk, &x, &y);
    } else if (gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x;
      y = frame.y;
    }
    return reply(json{{"x", x * scale}, {"y", y * scale}});
  }
  if (c == "is_visible")
    return reply(json(static_cast<bool>(gtk_widget_get_visible(w->native->gtk))));
  if (c == "is_focused") return reply(json(static_cast<bool>(gtk_window_is_active(g))));
  if (c == "is_resizable") return reply(json(static_cast<bool>(gtk_window_get_resizable(g))));
  if (c == "is_decorated") return reply(json(static_cast<bool>(gtk_window_get_decorated(g))));
  if (c == "is_closable") return reply(json(static_cast<bool>(gtk_window_get_deletable(g))));
  // Uses the window's own flags: a window that cannot be resized counts as not maximizable, the
  // same rule the toggle below applies.
  if (c == "is_maximizable") return reply(json(w->maximizable && w->resizable));
  if (c == "is_minimizable") return reply(json(w->minimizable));
  if (c == "is_enabled")
    return reply(json(static_cast<bool>(gtk_widget_get_sensitive(w->native->gtk))));
  if (c == "is_minimized") return reply(json((st & GDK_WINDOW_STATE_ICONIFIED) != 0));
  if (c == "is_maximized") return reply(json((st & GDK_WINDOW_STATE_MAXIMIZED) != 0));
  if (c == "is_fullscreen") return reply(json((st & GDK_WINDOW_STATE_FULLSCREEN) != 0));
  if (c == "is_always_on_top") return reply(json((st & GDK_WINDOW_STATE_ABOVE) != 0));
  if (c == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return reply(json(dark ? "dark" : "light"));
  }
  GdkDisplay* display = gtk_widget_get_display(w->native->gtk);
  if (c == "current_monitor") {
    return reply(gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk))
                     : json(nullptr));
  }
  if (c == "primary_monitor") return reply(monitor_json(gdk_display_get_primary_monitor(display)));
  if (c == "available_monitors") {
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return reply(list);
  }
  if (c == "monitor_from_point") {
    const int x = call.args.value("x", 0), y = call.args.value("y", 0);
    // The point arrives in device pixels and is divided by this window's scale, so x 3000 at scale
    // 2 becomes 1500; integer division drops odd remainders, and missing coordinates count as 0.
    return reply(monitor_json(gdk_display_get_monitor_at_point(display, x / scale, y / scale)));
  }
  if (c == "cursor_position") {
    int x = 0, y = 0;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return reply(json{{"x", x * scale}, {"y", y * scale}});
  }
  if (c == "internal_toggle_maximize") {
    // When the window is not both resizable and maximizable, nothing changes but the reply is
    // still null.
    if (w->resizable && w->maximizable) {
      (st & GDK_WINDOW_STATE_MAXIMIZED) ? gtk_window_unmaximize(g) : gtk_window_maximize(g);
    }
    return reply(json(nullptr));
  }
  if (c == "activity_name" || c == "scene_identifier") {
    return reply(Error{fmt::format("{} is not supported on this platform", c)});
  }
  reply(Error{fmt::format("window command {} is not available", c)});
}

void app_command(const PluginCall& call, PluginReply reply) {
  const std::string_view c = call.command;
  const Context& ctx = call.app.context;
  if (c == "name") return reply(json(ctx.identity.product_name));
  if (c == "version") return reply(json(ctx.identity.version));
  if (c == "identifier") return reply(json(ctx.identity.identifier));
  if (c == "shell_version") return reply(json(PLOVEX_VERSION));
  if (c == "bundle_type") return reply(json(nullptr));
  if (c == "supports_multiple_windows") return reply(json(true));
  // Listener registration is accepted and has no effect.
  if (c == "register_listener" || c == "remove_listener") return reply(json(nullptr));
  if (c == "app_hide") {
    // Each hide result is ignored so that one failure does not stop the rest; the reply is null
    // either way.
    for (auto& w : call.app.windows) (void)hide(*w);
    return reply(json(nullptr));
  }
  reply(Error{fmt::format("app command {} is not available", c)});
}

// name is captured by value so the handler keeps it; every command of the area replies an error
// naming both, such as "plugin:tray|new".
Plugin unavailable_area(std::string name) {
  return Plugin{name, [name](const PluginCall& call, PluginReply reply) {
                  reply(Error{fmt::format("plugin:{}|{} is not available in this shell", name,
                                          call.command)});
                }};
}

}  // namespace

// The stub areas exist as plugins, so each of their calls gets an error that names its area and
// command.
std::vector<Plugin> core_plugins() {
  std::vector<Plugin> out{Plugin{"app", app_command}, Plugin{"window", window_command}};
  for (const char* area : {"event", "image", "menu", "path", "resources", "tray", "webview"}) {
    out.push_back(unavailable_area(area));
  }
  return out;
}

}  // namespace plovex::shell
