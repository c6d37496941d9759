#include "shell/shell.hpp"

#include "logging/log.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_route.hpp"
#include "shell/bridge_script.hpp"
#include "shell/native.hpp"
#include "shell/plugins.hpp"
#include "shell/tray.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

namespace plovex::shell {
namespace {

std::string reply_json(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A page call waiting for its answer. Created and finished on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  bool as_text = false;  // the bridge script's calls take the reply as JSON text
};

struct ReplyJob {
  PendingReply* pending;
  std::string json;
};

gboolean finish_reply(gpointer data) {
  auto* job = static_cast<ReplyJob*>(data);
  JSCValue* value = job->pending->as_text
                        ? jsc_value_new_string(job->pending->context, job->json.c_str())
                        : jsc_value_new_from_json(job->pending->context, job->json.c_str());
  webkit_script_message_reply_return_value(job->pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(job->pending->reply);
  g_object_unref(job->pending->context);
  delete job->pending;
  delete job;
  return G_SOURCE_REMOVE;
}

// Resolves the page's promise on the main thread; callable from any thread.
void send_reply(PendingReply* pending, std::string json) {
  g_main_context_invoke(nullptr, finish_reply, new ReplyJob{pending, std::move(json)});
}

void reply_error(PendingReply* pending, std::string_view text) {
  send_reply(pending, reply_json({{"error", text}}));
}

// Reads the page's message into plain values.
BridgeMessage read_message(JSCValue* msg) {
  BridgeMessage m;
  m.is_object = jsc_value_is_object(msg);
  if (!m.is_object) return m;
  JSCValue* bridge = jsc_value_object_get_property(msg, "bridge");
  if (jsc_value_is_object(bridge)) {
    m.from_script = true;
    JSCValue* flag = jsc_value_object_get_property(bridge, "bytes");
    m.bytes_flagged = jsc_value_is_boolean(flag) && jsc_value_to_boolean(flag);
    g_object_unref(flag);
  }
  g_object_unref(bridge);
  JSCValue* cmd_value = jsc_value_object_get_property(msg, "cmd");
  GBytes* cmd_bytes =
      jsc_value_is_string(cmd_value) ? jsc_value_to_string_as_bytes(cmd_value) : nullptr;
  g_object_unref(cmd_value);
  if (!cmd_bytes) return m;
  gsize cmd_size = 0;
  const auto* cmd_data = static_cast<const char*>(g_bytes_get_data(cmd_bytes, &cmd_size));
  m.cmd = std::string(cmd_data ? cmd_data : "", cmd_size);
  g_bytes_unref(cmd_bytes);

  JSCValue* a = jsc_value_object_get_property(msg, "args");
  if (m.bytes_flagged || jsc_value_is_array_buffer(a) || jsc_value_is_typed_array(a)) {
    m.args = BridgeArgs::bytes;
  } else if (jsc_value_is_object(a) && !jsc_value_is_array(a) && !jsc_value_is_function(a)) {
    m.args = BridgeArgs::object;
    if (char* json = jsc_value_to_json(a, 0)) {
      m.args_json = json;
      g_free(json);
    }
    if (jsc_context_get_exception(jsc_value_get_context(msg))) {
      jsc_context_clear_exception(jsc_value_get_context(msg));
    }
  }
  g_object_unref(a);
  return m;
}

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                        gpointer data) {
  auto& w = *static_cast<Window*>(data);
  App& app = *w.app;
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(msg)))};
  const char* uri = w.native->webview ? webkit_web_view_get_uri(w.native->webview) : nullptr;
  const BridgeCaller caller{w.label, uri ? uri : "", app.context.permissions,
                            [&app](std::string_view area) { return app.plugins.contains(area); }};
  BridgeRoute route = route_message(read_message(msg), caller);
  pending->as_text = route.reply_as_text;
  switch (route.target) {
    case BridgeTarget::refused:
      reply_error(pending, route.error);
      break;
    case BridgeTarget::plugin: {
      const PluginCall call{app, w, route.command, route.args, route.bytes_payload};
      app.plugins.find(route.name)->second.handle(call, [pending](Result<nlohmann::json> r) {
        send_reply(pending, r ? reply_json({{"ok", *r}}) : reply_json({{"error", r.error()}}));
      });
      break;
    }
    case BridgeTarget::command: {
      Invocation inv{
          std::move(route.name), std::move(route.args), route.bytes_payload,
          [pending](Result<std::string> r) {
            send_reply(pending, r ? "{\"ok\":" + *r + "}" : reply_json({{"error", r.error()}}));
          }};
      app.command_handler(app, w, std::move(inv));
      break;
    }
  }
  return TRUE;
}

// Serves the compiled-in page files under plovex://localhost/.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<App*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  char* path = g_uri_unescape_string(raw_path ? raw_path : "/", nullptr);
  auto asset = load_asset(app.context.page_files, path ? path : "");
  g_free(path);

  int status = 200;
  std::string body, type;
  if (!asset) {
    status = 404;
    body = "Not Found";
    type = "text/plain";
  } else if (!*asset) {
    status = 500;
    body = asset->error();
    type = "text/plain";
  } else {
    body = std::move((*asset)->content);
    type = std::move((*asset)->content_type);
  }
  auto* holder = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                        status == 200   ? "OK"
                                        : status == 404 ? "Not Found"
                                                        : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Module scripts and fonts load in CORS mode, which a custom scheme must answer for itself.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The compiled-in page itself, with any query or fragment.
bool is_page_uri(const char* uri, std::string_view page) {
  if (!uri) return false;
  std::string_view u(uri);
  u = u.substr(0, u.find_first_of("?#"));
  return u == page;
}

// The web view never leaves the compiled-in page: links, dropped files, new windows and
// navigations to anything else (another file of the page, about:blank, any other scheme) are
// refused. WebKit asks the same for frames and does not say which frame navigates, so frames
// too can show nothing else; the page has none.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const auto& w = *static_cast<Window*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* req = webkit_navigation_action_get_request(nav);
      if (is_page_uri(webkit_uri_request_get_uri(req), w.page_uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(resp)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);  // no downloads
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      break;
  }
  return "it was terminated";
}

// A page whose web process has ended stays blank: load it again in a new one.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  const auto& w = *static_cast<Window*>(data);
  log::lib().warn("The web process of window \"{}\" ended ({}): loading the page again", w.label,
                  termination_text(reason));
  webkit_web_view_load_uri(view, w.page_uri.c_str());
}

void emit_window_event(Window& w, WindowEventKind kind, bool* prevented = nullptr) {
  const WindowEvent ev{kind, prevented};
  // Copy: a hook may not add hooks, but keep iteration safe anyway.
  auto hooks = w.app->window_event_hooks;
  for (auto& h : hooks) h(w, ev);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  bool prevented = false;
  emit_window_event(w, WindowEventKind::close_requested, &prevented);
  if (prevented) return TRUE;
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  emit_window_event(*static_cast<Window*>(data), WindowEventKind::resized);
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  emit_window_event(*static_cast<Window*>(data), WindowEventKind::focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  emit_window_event(*static_cast<Window*>(data), WindowEventKind::unfocused);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  emit_window_event(w, WindowEventKind::destroyed);
  w.native->gtk = nullptr;
  w.native->webview = nullptr;
}

WebKitWebContext* web_context(App& app) {
  static WebKitWebContext* ctx = nullptr;
  if (ctx) return ctx;
  // WebKit's default context: the page's storage persists in WebKit's default web-data folders.
  ctx = webkit_web_context_get_default();
  // A settings page needs no page cache and little memory cache.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), on_scheme_request, &app, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_local(sec, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
  return ctx;
}

WebKitSettings* make_settings(const WindowConfig& cfg) {
  WebKitSettings* s = webkit_settings_new();
  webkit_settings_set_enable_javascript(s, cfg.javascript);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  // Memory: no GPU compositing (the page is static 2D), no page cache, no WebGL, audio or media,
  // none of which the page uses.
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(s, FALSE);
  webkit_settings_set_enable_webgl(s, FALSE);
  webkit_settings_set_enable_webaudio(s, FALSE);
  webkit_settings_set_enable_media(s, FALSE);
  webkit_settings_set_enable_media_stream(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
  return s;
}

// The window without its web view, shown when the configuration says so. Its one child is a box
// that the web view fills once it is built.
Result<Window*> create_window(App& app, const WindowConfig& cfg) {
  auto win = std::make_unique<Window>();
  win->label = cfg.label;
  win->app = &app;
  win->resizable = cfg.resizable;
  win->maximizable = cfg.maximizable;
  win->minimizable = cfg.minimizable;
  win->closable = cfg.closable;
  win->decorated = cfg.decorations;

  GtkWidget* gw = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!gw) return Error{"cannot create window " + cfg.label};
  GtkWindow* gtkw = GTK_WINDOW(gw);
  gtk_window_set_title(gtkw, cfg.title.c_str());
  gtk_window_set_decorated(gtkw, cfg.decorations);
  gtk_window_set_deletable(gtkw, cfg.closable);
  gtk_window_set_skip_taskbar_hint(gtkw, cfg.skip_taskbar);
  gtk_window_set_keep_above(gtkw, cfg.always_on_top);
  gtk_window_set_accept_focus(gtkw, TRUE);
  gtk_window_set_focus_on_map(gtkw, cfg.focus);
  if (cfg.center) gtk_window_set_position(gtkw, GTK_WIN_POS_CENTER);
  if (!app.context.default_window_icon.rgba.empty()) {
    GdkPixbuf* pb = icon_pixbuf(app.context.default_window_icon);
    gtk_window_set_icon(gtkw, pb);
    g_object_unref(pb);
  }
  // Every size, so that task switchers and docks on dense screens need not scale up 32 pixels.
  // Decoding the images (the image loader's first use with them) costs start-up about 20 ms, so
  // they follow once the loop has nothing more urgent to do.
  struct IconSizes {
    GtkWindow* window;
    const Context* context;
  };
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        const auto* job = static_cast<IconSizes*>(data);
        if (GList* icons = window_icon_list(*job->context)) {
          gtk_window_set_icon_list(job->window, icons);
          g_list_free_full(icons, g_object_unref);
        }
        return G_SOURCE_REMOVE;
      },
      new IconSizes{GTK_WINDOW(g_object_ref(gw)), &app.context},
      [](gpointer data) {
        auto* job = static_cast<IconSizes*>(data);
        g_object_unref(job->window);
        delete job;
      });
  win->native->gtk = gw;
  Window* w = win.get();

  // The inner size is fixed for a window that cannot be resized.
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (cfg.resizable) {
    gtk_window_set_default_size(gtkw, cfg.width, cfg.height);
  } else {
    gtk_widget_set_size_request(content, cfg.width, cfg.height);
    gtk_window_set_resizable(gtkw, FALSE);
  }
  gtk_container_add(GTK_CONTAINER(gw), content);

  g_signal_connect(gw, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(gw, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(gw, "focus-in-event", G_CALLBACK(on_focus_in), w);
  g_signal_connect(gw, "focus-out-event", G_CALLBACK(on_focus_out), w);
  g_signal_connect(gw, "destroy", G_CALLBACK(on_destroy), w);

  if (cfg.maximized) gtk_window_maximize(gtkw);
  if (cfg.fullscreen) gtk_window_fullscreen(gtkw);
  gtk_widget_show(content);
  if (cfg.visible) {
    gtk_widget_show(gw);
    if (cfg.focus) gtk_window_present(gtkw);
  }
  app.windows.push_back(std::move(win));
  return w;
}

// Builds the window's web view and loads its page.
void build_web_view(App& app, Window& win, const WindowConfig& cfg) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitSettings* settings = make_settings(cfg);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(app),
                                   "user-content-manager", ucm, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  win.native->webview = view;
  Window* w = &win;

  g_signal_connect(ucm, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc_message), w);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ipc", nullptr);
  WebKitUserScript* bridge_script = webkit_user_script_new(
      std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, bridge_script);
  webkit_user_script_unref(bridge_script);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(view, "create", G_CALLBACK(on_create), w);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);

  GtkWidget* content = gtk_bin_get_child(GTK_BIN(win.native->gtk));
  gtk_box_pack_start(GTK_BOX(content), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_widget_show(GTK_WIDGET(view));
  // The window was shown before its web view existed: give the page the keyboard focus.
  GtkWindow* gtkw = GTK_WINDOW(win.native->gtk);
  if (cfg.focus && !gtk_window_get_focus(gtkw)) gtk_widget_grab_focus(GTK_WIDGET(view));

  std::string url = cfg.url;
  if (!url.starts_with("/")) url = "/" + url;
  w->page_uri = std::string(kOrigin) + url;
  webkit_web_view_load_uri(view, w->page_uri.c_str());
}

struct Startup {
  App* app;
  SetupHook setup;
};

gboolean on_loop_ready(gpointer data) {
  auto* s = static_cast<Startup*>(data);
  App& app = *s->app;
  std::vector<std::pair<Window*, const WindowConfig*>> created;
  for (const auto& cfg : app.context.windows) {
    if (!cfg.create) continue;
    auto w = create_window(app, cfg);
    if (!w) fatal("Failed to setup app: " + w.error());
    created.emplace_back(*w, &cfg);
  }
  if (s->setup) {
    if (auto r = s->setup(app); !r) fatal("Failed to setup app: " + r.error());
  }
  // The web views come last: building one (its web context and processes) takes longer than
  // everything before, and the start-up hook has started the print server meanwhile.
  for (auto [w, cfg] : created) {
    if (gtk_of(*w)) build_web_view(app, *w, *cfg);
  }
  delete s;
  return G_SOURCE_REMOVE;
}

}  // namespace

Window::Window() : native(std::make_unique<NativeWindow>()) {}
Window::~Window() = default;

void prevent_close(const WindowEvent& event) {
  if (event.close_prevented) *event.close_prevented = true;
}

Result<void> show(Window& w) {
  if (!gtk_of(w)) return Error{"window not found"};
  gtk_widget_show(w.native->gtk);
  return success();
}

Result<void> hide(Window& w) {
  if (!gtk_of(w)) return Error{"window not found"};
  gtk_widget_hide(w.native->gtk);
  return success();
}

Result<void> set_focus(Window& w) {
  if (!gtk_of(w)) return Error{"window not found"};
  gtk_window_present(GTK_WINDOW(w.native->gtk));
  return success();
}

Result<void> minimize(Window& w) {
  if (!gtk_of(w)) return Error{"window not found"};
  gtk_window_iconify(GTK_WINDOW(w.native->gtk));
  return success();
}

Builder default_builder() {
  return Builder{};
}

Window* get_window(App& app, std::string_view label) {
  for (auto& w : app.windows) {
    if (w->label == label && gtk_of(*w)) return w.get();
  }
  return nullptr;
}

Result<void> register_plugin(App& app, Plugin plugin) {
  if (app.plugins.contains(plugin.name)) {
    return Error{fmt::format("plugin {} is already registered", plugin.name)};
  }
  std::string name = plugin.name;
  app.plugins.emplace(std::move(name), std::move(plugin));
  return success();
}

void request_exit(App& app, int code) {
  app.exit_code = code;
  gtk_main_quit();
}

Result<int> run_app(Builder builder, Context context, int argc, char** argv) {
  auto app = std::make_unique<App>();
  for (int i = 0; i < argc; ++i) app->args.emplace_back(argv[i]);
  // Left unset, the program's name comes from argv[0], and with it the window's class (which the
  // menu entry's StartupWMClass names) and WebKit's default web-data folder (where the page's
  // storage lives): a start through a link or under another argv[0] would change both.
  g_set_prgname(context.package.name.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    return Error{"failed to initialise GTK: cannot open the display"};
  }
  app->context = std::move(context);
  app->window_event_hooks = std::move(builder.window_event_hooks);
  app->command_handler = std::move(builder.command_handler);
  for (auto& p : core_plugins()) (void)register_plugin(*app, std::move(p));
  for (auto& p : builder.plugins) {
    if (auto r = register_plugin(*app, std::move(p)); !r) return std::move(r).take_error();
  }
  g_set_application_name(app->context.identity.product_name.c_str());
  g_idle_add(on_loop_ready, new Startup{app.get(), std::move(builder.setup)});
  gtk_main();
  remove_tray(*app);
  const int code = app->exit_code;
  app.release();  // windows and web views end with the process
  return code;
}

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace plovex::shell
