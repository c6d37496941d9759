#pragma once
// Files compiled into the executable at build time, each stored brotli-compressed.

#include <cstddef>
#include <span>

namespace plovex::shell {

struct EmbeddedFile {
  const char* path;  // URL path: "/index.html", "/assets/index-1a2b3c.js"
  const unsigned char* data;
  std::size_t size;      // compressed
  std::size_t raw_size;  // decompressed
};

}  // namespace plovex::shell

namespace plovex::generated {

// Every file of the page's build, sorted by path (generated source in the build tree).
std::span<const shell::EmbeddedFile> page_files();
// The application configuration: identity, window, security, permission lists, capability.
std::span<const shell::EmbeddedFile> app_config_files();
// The window icon as PNG images at the sizes that are installed: "/16x16.png" to "/256x256.png".
std::span<const shell::EmbeddedFile> icon_files();

}  // namespace plovex::generated
