// GLib, GTK and WebKit messages go into the program's log under their log domain as target.

#include "logging/log.hpp"
#include "shell/shell.hpp"

#include <glib.h>

#include <string>

namespace plovex::shell {
namespace {

// Keeps only the MESSAGE and GLIB_DOMAIN fields; a length below zero marks a NUL-terminated value.
// A message without a domain goes to the "glib" target.
GLogWriterOutput write_to_log(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  std::string domain = "glib", message;
  for (gsize i = 0; i < n; ++i) {
    const std::string_view key(fields[i].key);
    if (key != "MESSAGE" && key != "GLIB_DOMAIN") continue;
    const char* v = static_cast<const char*>(fields[i].value);
    std::string value = fields[i].length < 0 ? std::string(v) : std::string(v, fields[i].length);
    if (key == "MESSAGE") message = std::move(value);
    if (key == "GLIB_DOMAIN") domain = std::move(value);
  }
  auto& logger = log::target(domain);
  // Critical counts as an error; debug and any other level fall through to debug.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    logger.error("{}", message);
  } else if (level & G_LOG_LEVEL_WARNING) {
    logger.warn("{}", message);
  } else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
    logger.info("{}", message);
  } else {
    logger.debug("{}", message);
  }
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log() {
  // Installs the writer for the whole process, so all later GLib, GTK and WebKit messages pass
  // through write_to_log.
  g_log_set_writer_func(write_to_log, nullptr, nullptr);
}

}  // namespace plovex::shell
