/*
 * Serves embedded, Brotli-compressed page files. load_asset finds a file by exact path in a list
 * ordered by path, then decompresses it into a buffer of its recorded size. It pairs the result
 * with a content type chosen by the path's extension.
 */
#include "shell/assets.hpp"

#include "common/ascii.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace plovex::shell {

Result<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.raw_size, '\0');
  size_t n = out.size();
  const auto rc = BrotliDecoderDecompress(file.size, file.data, &n,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
  // A file counts as damaged unless decoding succeeds and fills exactly raw_size bytes.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || n != file.raw_size) {
    return Error{std::string("damaged page file ") + file.path};
  }
  return out;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/vnd.microsoft.icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // The dot must follow the last slash, so "/a.b/file" has no extension. The extension is
  // lowercased, so ".PNG" matches; unknown extensions give application/octet-stream.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string ext = ascii_lower(path.substr(dot));
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::optional<Result<Asset>> load_asset(std::span<const EmbeddedFile> files,
                                        std::string_view path) {
  // An empty path or "/" serves /index.html.
  if (path.empty() || path == "/") path = "/index.html";
  // Binary search by byte order of the paths, so files must already be sorted that way.
  auto it = std::lower_bound(
      files.begin(), files.end(), path,
      [](const EmbeddedFile& f, std::string_view p) { return std::string_view(f.path) < p; });
  // An unknown path yields nullopt, while a known but damaged file yields an error result.
  if (it == files.end() || std::string_view(it->path) != path) return std::nullopt;
  auto content = decompress(*it);
  if (!content) return Result<Asset>(std::move(content).take_error());
  return Result<Asset>(Asset{std::move(*content), content_type_for(path)});
}

}  // namespace plovex::shell
