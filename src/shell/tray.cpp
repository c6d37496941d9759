/*
 * Shows the tray icon in two ways: as a StatusNotifierItem object with a dbusmenu tree on the
 * session bus, and as a GtkStatusIcon for X11 trays. build_tray_icon exports the item, owns a
 * per-process bus name and, once that name is acquired, watches for a StatusNotifierWatcher. Each
 * time a watcher appears the item is registered with it. Success hides the GtkStatusIcon; failure,
 * the watcher vanishing or the name being lost shows it again. Host calls and GTK button events
 * both reach the same TrayIconEvent and TrayMenuEvent hooks, and host_settled runs the queued
 * when_tray_host_known callbacks once.
 */
#include "shell/tray.hpp"

#include "shell/native.hpp"
#include "shell/x11_tray.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>

namespace plovex::shell {

namespace {

// Object path at which build_tray_icon exports the item interface.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Path of the dbusmenu server; the Menu property returns it so a host can fetch the menu there.
constexpr const char* kMenuPath = "/MenuBar";
// Serves as both the watcher's bus name and its interface name: register_item uses it for both,
// and on_name_acquired watches it.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Introspection data for the item; build_tray_icon parses it and exports its first interface,
// whose property reads and method calls go to get_property and method_call.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

}  // namespace

// Everything one tray icon needs, held by App::tray as a shared_ptr. Every GLib callback gets a
// raw pointer to it, so it must stay at one address while those callbacks can run.
struct Tray {
  App* app = nullptr;
  TrayIconOptions options;
  std::string id;
  // Built from the process id and the counter, so it is unique per process and per icon; it is
  // owned on the bus and handed to the watcher.
  std::string bus_name;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  // GLib ids of the exported object, the owned name and the watcher watch; zero means not set up,
  // which remove_tray checks.
  guint object_id = 0;
  guint own_id = 0;
  guint watch_id = 0;
  DbusmenuServer* menu_server = nullptr;
  GtkWidget* popup = nullptr;  // the same menu as a GtkMenu
  GtkStatusIcon* status_icon = nullptr;
  // True while the watcher has accepted the item; tray_host_available reports true on this alone.
  bool registered = false;
  bool watcher_present = false;
  // Failed registrations since the watcher last appeared or a registration succeeded;
  // on_registered stops retrying when it reaches 10.
  int register_attempts = 0;
  bool host_known = false;  // whether a tray shows the icon is settled
  // Set once settle_without_watcher has connected notify::embedded and started the timeout, so a
  // later call does not start a second wait.
  bool waiting_for_embed = false;
  // Callbacks from when_tray_host_known that wait for host_known; host_settled empties the list.
  std::vector<std::function<void()>> host_waiters;
};

namespace {

// Does nothing without a hook; the hook gets a fresh TrayIcon built from the tray's id for each
// event.
void icon_event(Tray& t, TrayEventKind kind, MouseButton button, ButtonState state, int x, int y) {
  if (!t.options.on_icon_event) return;
  TrayIcon icon{t.app, t.id};
  t.options.on_icon_event(icon, TrayIconEvent{kind, button, state, x, y});
}

// A host's activation call is a single action, so it is reported as a down and then an up of the
// same button at the same position.
void click(Tray& t, MouseButton button, int x, int y) {
  icon_event(t, TrayEventKind::click, button, ButtonState::down, x, y);
  icon_event(t, TrayEventKind::click, button, ButtonState::up, x, y);
}

void menu_event(Tray& t, const std::string& id) {
  if (t.options.on_menu_event) t.options.on_menu_event(*t.app, TrayMenuEvent{id});
}

// Opens the menu for a host that asked over D-Bus: at the screen position it gave, or at the
// pointer when it gave none (0, 0). GTK wants an event that triggered the popup; a host's call
// has none, so it gets a button release of the pointer at that position.
void popup_menu(Tray& t, int x, int y) {
  if (!t.popup) return;
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* root = gdk_get_default_root_window();
  if (!pointer || !root) return;
  // (0, 0) counts as no position given, so a host that really means the screen's corner also gets
  // the pointer position.
  if (x == 0 && y == 0) {
    gdk_device_get_position(pointer, nullptr, &x, &y);
  } else {
    // Example: at scale 2, a host position of (400, 300) becomes (200, 150) in GDK's logical
    // pixels.
    const int scale = gdk_window_get_scale_factor(root);  // the host gives device pixels
    x /= scale;
    y /= scale;
  }
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
  // The event takes its own reference on the root window, which is released when gdk_event_free
  // frees the event below.
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.send_event = TRUE;
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.x = trigger->button.x_root = x;
  trigger->button.y = trigger->button.y_root = y;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  gdk_event_set_device(trigger, pointer);
  // A 1x1 rectangle at the point, with both gravities north-west, puts the menu's top-left corner
  // on that point.
  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(t.popup), root, &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
}

// Builds the one-entry a(iiay) list that IconPixmap needs: the width, the height and the pixel
// bytes reordered from RGBA to ARGB.
GVariant* pixmap_variant(const Icon& icon) {
  // ARGB32 in network byte order.
  std::vector<std::uint8_t> argb(icon.rgba.size());
  // Moves alpha to the front: an RGBA pixel (10, 20, 30, 255) becomes (255, 10, 20, 30). The i + 3
  // bound stops before a trailing partial pixel, whose bytes stay zero.
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    argb[i] = icon.rgba[i + 3];
    argb[i + 1] = icon.rgba[i];
    argb[i + 2] = icon.rgba[i + 1];
    argb[i + 3] = icon.rgba[i + 2];
  }
  // The floating byte array is consumed by the builder through the @ay format.
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(),
                                             sizeof(std::uint8_t));
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&b, "(ii@ay)", icon.width, icon.height, data);
  return g_variant_builder_end(&b);
}

// An empty a(iiay) for the pixmap properties this item never sets.
GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// Answers the host's property reads from the tray's options. Fixed values cover the fields this
// item does not use: it is always Active, has window id 0 and names no themed icons.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* name, GError** error, gpointer data) {
  auto& t = *static_cast<Tray*>(data);
  const std::string_view p(name);
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(t.id.c_str());
  // An unset title or tooltip is sent as an empty string.
  if (p == "Title") return g_variant_new_string(t.options.title.value_or("").c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconPixmap") return pixmap_variant(t.options.icon);
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
  if (p == "IconThemePath" || p == "IconName" || p == "OverlayIconName" ||
      p == "AttentionIconName" || p == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (p == "ToolTip") {
    // ToolTip is (icon name, icon pixmaps, title, text); only the text part is filled, from the
    // tooltip option.
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), "",
                         t.options.tooltip.value_or("").c_str());
  }
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  // Any other name ends as an UnknownProperty D-Bus error.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", name);
  return nullptr;
}

// Handles host calls on the item. Only the three activation methods read coordinates; Scroll and
// any other method are answered and otherwise ignored.
void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  auto& t = *static_cast<Tray*>(data);
  const std::string_view m(method);
  gint x = 0, y = 0;
  if (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu") {
    g_variant_get(params, "(ii)", &x, &y);
  }
  // Replies first, so the host gets its answer before any hook code runs.
  g_dbus_method_invocation_return_value(inv, nullptr);
  if (m == "Activate") {
    click(t, MouseButton::left, x, y);
    // Activate opens the menu only when menu_on_left_click is set, while ContextMenu always opens
    // it; SecondaryActivate is reported as a middle click and opens no menu.
    if (t.options.menu_on_left_click) popup_menu(t, x, y);
  } else if (m == "SecondaryActivate") {
    click(t, MouseButton::middle, x, y);
  } else if (m == "ContextMenu") {
    click(t, MouseButton::right, x, y);
    popup_menu(t, x, y);
  }
}

// There is no set_property handler; every property is read-only, as the XML declares.
const GDBusInterfaceVTable kVtable = {method_call, get_property, nullptr, {}};

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void set_status_icon_visible(Tray& t, bool visible);
G_GNUC_END_IGNORE_DEPRECATIONS

void host_settled(Tray& t) {
  // Runs only once. host_known is set and the list is moved out before any waiter runs, so a
  // waiter that calls when_tray_host_known is called at once instead of being queued.
  if (t.host_known) return;
  t.host_known = true;
  auto waiters = std::move(t.host_waiters);
  for (auto& w : waiters) w();
}

// How long an X11 tray may take to embed the icon.
constexpr guint kEmbedWaitMs = 5000;

// The wait ran out: settles the question even if no embed ever came. A later notify::embedded is
// then ignored by host_settled.
gboolean on_embed_wait_over(gpointer data) {
  host_settled(*static_cast<Tray*>(data));
  return G_SOURCE_REMOVE;
}

// Any change of the embedded property settles the question, whether the icon was embedded or not.
void on_embedded_changed(GObject*, GParamSpec*, gpointer data) {
  host_settled(*static_cast<Tray*>(data));
}

// With no watcher to take the item, the X11 tray decides: it embeds the icon, or there is none.
void settle_without_watcher(Tray& t) {
  // Nothing to do once settled, for example after a watcher has accepted the item.
  if (t.host_known) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool embedded = t.status_icon && gtk_status_icon_is_embedded(t.status_icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (embedded || !t.status_icon || !x11_tray_manager_present()) {
    host_settled(t);
    return;
  }
  // Only one wait is started; a vanish or name loss during the wait relies on the wait already
  // running.
  if (t.waiting_for_embed) return;
  t.waiting_for_embed = true;
  g_signal_connect(t.status_icon, "notify::embedded", G_CALLBACK(on_embedded_changed), &t);
  g_timeout_add(kEmbedWaitMs, on_embed_wait_over, &t);
}

void register_item(Tray& t);

// Retries only while the watcher is still present; if it has vanished, on_watcher_vanished has
// already fallen back.
gboolean retry_register(gpointer data) {
  auto& t = *static_cast<Tray*>(data);
  if (t.watcher_present) register_item(t);
  return G_SOURCE_REMOVE;
}

void on_registered(GObject* src, GAsyncResult* res, gpointer data) {
  auto& t = *static_cast<Tray*>(data);
  GError* err = nullptr;
  GVariant* out = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
  // Example: with the count at 0 after the watcher appeared, failures 1 through 9 each schedule a
  // retry 300 ms later, and the tenth falls back to the GtkStatusIcon.
  if (!out) {
    // A watcher that has just taken its name may not serve its object yet: try a few times.
    if (t.watcher_present && ++t.register_attempts < 10) {
      g_error_free(err);
      g_timeout_add(300, retry_register, &t);
      return;
    }
    g_warning("cannot register the tray icon with the StatusNotifierWatcher: %s", err->message);
    g_error_free(err);
    // Fallback: the X11 tray shows the icon and decides whether any host exists.
    t.registered = false;
    set_status_icon_visible(t, true);
    settle_without_watcher(t);
    return;
  }
  // A success resets the count, so a later watcher restart gets its full retries. The
  // GtkStatusIcon is hidden but kept for a later fallback.
  t.register_attempts = 0;
  g_variant_unref(out);
  t.registered = true;
  set_status_icon_visible(t, false);
  host_settled(t);
}

// Asks the watcher to take the item by its unique bus name, with a 5000 ms call timeout;
// on_registered receives the answer.
void register_item(Tray& t) {
  g_dbus_connection_call(t.bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", t.bus_name.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_registered, &t);
}

// Called for a watcher that is already present when the watch starts and for each later
// appearance, each time with a fresh retry count.
void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto& t = *static_cast<Tray*>(data);
  t.watcher_present = true;
  t.register_attempts = 0;
  register_item(t);
}

// Without the watcher, the item is no longer shown through it, so the GtkStatusIcon takes over.
void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto& t = *static_cast<Tray*>(data);
  t.watcher_present = false;
  t.registered = false;
  set_status_icon_visible(t, true);
  settle_without_watcher(t);
}

// The watch starts only after the name is owned, so the watcher is only ever given a name the item
// holds. The watch is created once and stays in place after name losses.
void on_name_acquired(GDBusConnection* bus, const gchar*, gpointer data) {
  auto& t = *static_cast<Tray*>(data);
  if (t.watch_id == 0) {
    t.watch_id =
        g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_watcher_appeared, on_watcher_vanished, &t, nullptr);
  }
}

// Without its bus name the item cannot be reached through the watcher, so the GtkStatusIcon takes
// over.
void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
  auto& t = *static_cast<Tray*>(data);
  t.registered = false;
  set_status_icon_visible(t, true);
  settle_without_watcher(t);
}

// Links an entry's activation signals back to its tray and id; the dbusmenu item and the
// GtkMenuItem for the same entry share one ItemRef.
struct ItemRef {
  Tray* tray;
  std::string id;
};

// Both menu paths end in the same on_menu_event hook with the entry's id.
void on_dbusmenu_activated(DbusmenuMenuitem*, guint, gpointer data) {
  auto* ref = static_cast<ItemRef*>(data);
  menu_event(*ref->tray, ref->id);
}

void on_gtk_menu_activated(GtkMenuItem*, gpointer data) {
  auto* ref = static_cast<ItemRef*>(data);
  menu_event(*ref->tray, ref->id);
}

// Builds the menu twice from the same items: a dbusmenu tree for hosts on D-Bus, and a GtkMenu for
// the GtkStatusIcon and for popup_menu.
void build_menus(Tray& t) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  t.popup = gtk_menu_new();
  // Sinks the floating reference so the tray owns the menu without a parent widget.
  g_object_ref_sink(t.popup);
  for (const auto& item : t.options.menu.items) {
    auto* ref = new ItemRef{&t, item.id};  // lives as long as the tray
    DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
    dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
    dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_dbusmenu_activated),
                     ref);
    dbusmenu_menuitem_child_append(root, mi);
    // The root holds its own reference to the appended child, so the local reference is dropped.
    g_object_unref(mi);

    GtkWidget* gi = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(gi, item.enabled);
    g_signal_connect(gi, "activate", G_CALLBACK(on_gtk_menu_activated), ref);
    gtk_menu_shell_append(GTK_MENU_SHELL(t.popup), gi);
  }
  gtk_widget_show_all(t.popup);
  // Without a session bus no server is made, and only the GtkMenu is used.
  if (t.bus) {
    t.menu_server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(t.menu_server, root);
  }
  g_object_unref(root);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

gboolean on_status_button(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
  // Button numbers 1 and 3 are left and right; any other number, such as 2 or 8, is reported as
  // middle.
  auto& t = *static_cast<Tray*>(data);
  const MouseButton button = ev->button == 1   ? MouseButton::left
                             : ev->button == 3 ? MouseButton::right
                                               : MouseButton::middle;
  const int x = static_cast<int>(ev->x_root), y = static_cast<int>(ev->y_root);
  // GTK adds a 2BUTTON_PRESS after the second ordinary press, so it is passed on as double_click
  // on top of the clicks already reported; a triple press is swallowed.
  if (ev->type == GDK_2BUTTON_PRESS) {
    icon_event(t, TrayEventKind::double_click, button, ButtonState::down, x, y);
    return TRUE;
  }
  if (ev->type == GDK_3BUTTON_PRESS) return TRUE;
  const bool released = ev->type == GDK_BUTTON_RELEASE;
  icon_event(t, TrayEventKind::click, button, released ? ButtonState::up : ButtonState::down, x, y);
  const bool menu_button =
      button == MouseButton::right || (button == MouseButton::left && t.options.menu_on_left_click);
  // The menu opens when the right button is released, or the left one when menu_on_left_click is
  // set, with the real event as the trigger.
  if (released && menu_button && t.popup) {
    gtk_menu_popup_at_pointer(GTK_MENU(t.popup), reinterpret_cast<GdkEvent*>(ev));
  }
  return TRUE;
}

// Hiding never creates the icon. Showing creates it on first use, with its image, tooltip, title
// and button handlers, and keeps it for later toggles.
void set_status_icon_visible(Tray& t, bool visible) {
  if (!visible) {
    if (t.status_icon) gtk_status_icon_set_visible(t.status_icon, FALSE);
    return;
  }
  if (!t.status_icon) {
    GdkPixbuf* pb = icon_pixbuf(t.options.icon);
    t.status_icon = gtk_status_icon_new_from_pixbuf(pb);
    g_object_unref(pb);
    gtk_status_icon_set_has_tooltip(t.status_icon, t.options.tooltip.has_value());
    if (t.options.tooltip)
      gtk_status_icon_set_tooltip_text(t.status_icon, t.options.tooltip->c_str());
    if (t.options.title) gtk_status_icon_set_title(t.status_icon, t.options.title->c_str());
    g_signal_connect(t.status_icon, "button-press-event", G_CALLBACK(on_status_button), &t);
    g_signal_connect(t.status_icon, "button-release-event", G_CALLBACK(on_status_button), &t);
  }
  gtk_status_icon_set_visible(t.status_icon, TRUE);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

Result<MenuItem> make_menu_item(std::string id, std::string text, bool enabled,
                                std::optional<std::string> accelerator) {
  // Only an empty id or text is rejected; two items may share an id, and both then report it.
  if (id.empty() || text.empty()) return Error{"a menu item needs an id and a text"};
  return MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

// Always succeeds; the items are taken as they are.
Result<Menu> make_menu(std::vector<MenuItem> items) {
  return Menu{std::move(items)};
}

Result<void> build_tray_icon(App& app, TrayIconOptions options) {
  // Example: a 16 by 16 icon needs exactly 16 * 16 * 4 = 1024 bytes; any other size, or a zero or
  // negative side, is rejected.
  if (options.icon.width <= 0 || options.icon.height <= 0 ||
      options.icon.rgba.size() !=
          static_cast<std::size_t>(options.icon.width * options.icon.height * 4)) {
    return Error{"the tray icon needs an RGBA image"};
  }
  if (app.tray) return Error{"the tray icon exists already"};
  // The counter is shared by the whole process, so icon ids and bus names stay unique across App
  // objects.
  static std::atomic<int> counter{0};
  const int n = ++counter;
  auto t = std::make_shared<Tray>();
  t->app = &app;
  t->options = std::move(options);
  t->id = fmt::format("{}-tray-{}", app.context.identity.identifier, n);
  t->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), n);
  // A missing session bus is not an error: the icon then uses the GtkStatusIcon alone.
  t->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The menus come before the bus object, so the dbusmenu server exists before any host can read
  // Menu.
  build_menus(*t);

  Tray* tp = t.get();
  if (t->bus) {
    t->node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    // The raw tray pointer is the user data for every method call and property read, with no
    // destroy notify.
    t->object_id = g_dbus_connection_register_object(t->bus, kItemPath, t->node->interfaces[0],
                                                     &kVtable, tp, nullptr, nullptr);
    t->own_id =
        g_bus_own_name_on_connection(t->bus, t->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                     on_name_acquired, on_name_lost, tp, nullptr);
  }
  // Until a watcher takes the item, the X11 tray shows the icon.
  set_status_icon_visible(*t, true);
  // With a bus, settling waits for the name and watcher callbacks; without one, the X11 tray
  // decides, either at once or after the embed wait.
  if (!t->bus) settle_without_watcher(*t);
  app.tray = std::move(t);
  return success();
}

// Reports only the current state; before the host is settled, this can be false even though a tray
// will show the icon shortly.
bool tray_host_available(const App& app) {
  if (!app.tray) return false;
  if (app.tray->registered) return true;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return app.tray->status_icon && gtk_status_icon_get_visible(app.tray->status_icon) &&
         gtk_status_icon_is_embedded(app.tray->status_icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void when_tray_host_known(App& app, std::function<void()> callback) {
  // With no tray at all, the callback runs at once, as it does once the host is settled.
  if (!app.tray || app.tray->host_known) {
    callback();
    return;
  }
  app.tray->host_waiters.push_back(std::move(callback));
}

void remove_tray(App& app) {
  if (!app.tray) return;
  Tray& t = *app.tray;
  // Undoes each part that was set up and zeroes the ids afterwards, so a second call finds nothing
  // to undo.
  if (t.watch_id) g_bus_unwatch_name(t.watch_id);
  if (t.object_id) g_dbus_connection_unregister_object(t.bus, t.object_id);
  if (t.own_id) g_bus_unown_name(t.own_id);
  if (t.menu_server) g_object_unref(t.menu_server);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (t.status_icon) {
    gtk_status_icon_set_visible(t.status_icon, FALSE);
    g_object_unref(t.status_icon);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (t.bus) g_dbus_connection_flush_sync(t.bus, nullptr, nullptr);
  t.watch_id = t.object_id = t.own_id = 0;
  t.menu_server = nullptr;
  t.status_icon = nullptr;
}

}  // namespace plovex::shell
