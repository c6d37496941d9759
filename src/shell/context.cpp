/*
 * Builds the application context from the compiled-in configuration files. app.json supplies the
 * identity, windows, build URLs, security settings and package data, and every file under
 * /permissions/ or /capabilities/ is parsed and then resolved into one permission table.
 * config_file finds a stored file by its exact path, then decompresses and parses it.
 * build_context turns each of its failures, and any JSON access error such as a missing key or a
 * wrong type, into an Error instead of letting it throw. make_app_icon draws the default icon
 * pixel by pixel.
 */
#include "shell/context.hpp"

#include "shell/assets.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string_view>

namespace plovex::shell {
namespace {

Result<nlohmann::json> config_file(std::string_view path) {
  for (const auto& f : generated::app_config_files()) {
    if (std::string_view(f.path) != path) continue;
    auto text = decompress(f);
    if (!text) return std::move(text).take_error();
    auto j = nlohmann::json::parse(*text, nullptr, false);
    // Parsing with exceptions off yields a discarded value instead of throwing on bad text.
    if (j.is_discarded()) return Error{fmt::format("{} is not valid JSON", path)};
    return j;
  }
  return Error{fmt::format("{} is not compiled in", path)};
}

// Only "label" is required; a missing label, or any key present with the wrong type, throws and is
// caught in build_context. Every other key falls back to the default shown here.
WindowConfig window_from_json(const nlohmann::json& w) {
  WindowConfig c;
  c.label = w.at("label").get<std::string>();
  c.create = w.value("create", true);
  c.url = w.value("url", std::string("index.html"));
  c.title = w.value("title", std::string());
  c.width = w.value("width", 800);
  c.height = w.value("height", 600);
  c.center = w.value("center", false);
  c.resizable = w.value("resizable", true);
  c.maximizable = w.value("maximizable", true);
  c.minimizable = w.value("minimizable", true);
  c.closable = w.value("closable", true);
  c.visible = w.value("visible", true);
  c.focus = w.value("focus", true);
  c.decorations = w.value("decorations", true);
  c.fullscreen = w.value("fullscreen", false);
  c.maximized = w.value("maximized", false);
  c.always_on_top = w.value("alwaysOnTop", false);
  c.skip_taskbar = w.value("skipTaskbar", false);
  c.drag_drop = w.value("dragDropEnabled", true);
  c.zoom_hotkeys = w.value("zoomHotkeysEnabled", false);
  c.javascript = w.value("javascript", true);
  return c;
}

}  // namespace

Icon make_app_icon() {
  // A white receipt with three printed lines on a slate square.
  Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
  auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto* p = &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
  };
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      put(x, y, 0x1f, 0x29, 0x37);
      // The bottom edge alternates in two-column bands: for x 8–9, x/2%2 is 0 and the paper stops
      // at y 25; for x 10–11 it is 1 and reaches y 26, giving a zigzag edge.
      const bool paper = x >= 8 && x <= 23 && y >= 4 && y <= 25 + ((x / 2) % 2);
      if (paper) put(x, y, 0xf8, 0xfa, 0xfc);
      const bool line =
          x >= 11 && x <= 20 && (y == 9 || y == 13 || y == 17) && !(y == 17 && x > 16);
      if (line) put(x, y, 0x47, 0x55, 0x69);
      // A two-row stripe below the paper, wider than it on both sides.
      if (y >= 27 && y <= 28 && x >= 5 && x <= 26) put(x, y, 0x0e, 0xa5, 0xe9);
    }
  }
  return icon;
}

Result<Context> build_context(std::span<const EmbeddedFile> page_files) {
  try {
    auto app = config_file("/app.json");
    if (!app) return std::move(app).take_error();
    const auto& a = *app;

    Context ctx;
    ctx.identity = {a.at("productName").get<std::string>(), a.at("version").get<std::string>(),
                    a.at("identifier").get<std::string>()};
    for (const auto& w : a.at("app").at("windows")) ctx.windows.push_back(window_from_json(w));
    ctx.dev_url = a.at("build").at("devUrl").get<std::string>();
    ctx.frontend_dist = a.at("build").at("frontendDist").get<std::string>();

    const auto& sec = a.at("app").at("security");
    // A null or any other non-string csp leaves the optional empty; a missing key throws.
    if (sec.at("csp").is_string()) ctx.security.csp = sec.at("csp").get<std::string>();
    ctx.security.freeze_prototype = sec.value("freezePrototype", false);
    ctx.security.asset_protocol = sec.at("assetProtocol").value("enable", false);
    ctx.security.global_object = a.at("app").value("withGlobalShell", false);

    const auto& pkg = a.at("package");
    ctx.package.name = pkg.at("name").get<std::string>();
    ctx.package.version = ctx.identity.version;
    // Needs three integers separated by dots: "1.2.3" gives 1, 2 and 3, while "1.2" converts only
    // two and is refused. Text after the third number is not checked.
    if (std::sscanf(ctx.package.version.c_str(), "%d.%d.%d", &ctx.package.major, &ctx.package.minor,
                    &ctx.package.patch) != 3) {
      return Error{fmt::format("invalid version {}", ctx.package.version)};
    }
    ctx.package.authors = pkg.at("authors").get<std::vector<std::string>>();
    ctx.package.description = pkg.at("description").get<std::string>();

    ctx.default_window_icon = make_app_icon();
    ctx.window_icon_files = generated::icon_files();
    ctx.page_files = page_files;

    std::vector<PermissionList> lists;
    std::vector<Capability> capabilities;
    // Any single list or capability that fails to read or parse aborts the whole build.
    for (const auto& f : generated::app_config_files()) {
      const std::string_view path(f.path);
      const bool is_list = path.starts_with("/permissions/");
      if (!is_list && !path.starts_with("/capabilities/")) continue;
      auto j = config_file(path);
      if (!j) return std::move(j).take_error();
      if (is_list) {
        auto l = permission_list_from_json(*j);
        if (!l) return std::move(l).take_error();
        lists.push_back(std::move(*l));
      } else {
        auto c = capability_from_json(*j);
        if (!c) return std::move(c).take_error();
        capabilities.push_back(std::move(*c));
      }
    }
    auto table = resolve_permissions(lists, capabilities);
    if (!table) return std::move(table).take_error();
    ctx.permissions = std::move(*table);
    return ctx;
  } catch (const nlohmann::json::exception& e) {
    return Error{fmt::format("invalid application configuration: {}", e.what())};
  }
}

}  // namespace plovex::shell
