#pragma once
// Lookup of the compiled-in page files.

#include "common/result.hpp"
#include "shell/embedded.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plovex::shell {

struct Asset {
  std::string content;
  std::string content_type;
};

// The file at the URL path ("/" stands for "/index.html"), decompressed; none for an unknown
// path; an error when the stored data is damaged.
std::optional<Result<Asset>> load_asset(std::span<const EmbeddedFile> files, std::string_view path);

// The decompressed content of one stored file.
Result<std::string> decompress(const EmbeddedFile& file);

// The content type for a file name, from its extension.
std::string content_type_for(std::string_view path);

}  // namespace plovex::shell
