#include "config/settings_file.hpp"

#include "config/config_json.hpp"
#include "json/reader.hpp"
#include "logging/log.hpp"
#include "platform/atomic_file.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plovex {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "config.json";
constexpr const char* kInvalidName = "config.json.invalid";
constexpr std::string_view kTempPrefix = ".config.json.";
constexpr std::size_t kTempSuffix = 6;  // the XXXXXX of mkostemp

// The record in the text, or nothing when the text is longer than the bound, is not UTF-8 or
// holds no valid record.
std::optional<AppConfig> record_from_text(const std::string& text) {
  if (text.size() > kMaxConfigBytes || !json::valid_utf8(text)) return std::nullopt;
  auto record = app_config_from_json(text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// Keeps the bytes of a config.json that holds no valid record in config.json.invalid, so that the
// save does not lose the user's text.
Result<void> keep_invalid(const fs::path& folder, const platform::ReplacedFile& file) {
  auto bytes = file.read(SIZE_MAX);
  if (!bytes) return std::move(bytes).take_error();
  const fs::path kept = folder / kInvalidName;
  if (auto written = platform::write_file_replacing(kept, kTempPrefix, file.mode(), *bytes);
      !written) {
    return written;
  }
  log::lib().warn("Settings file {} holds no valid settings; its content is kept in {}",
                  file.path().string(), kept.string());
  return success();
}

// A save's temporary file: the prefix and six letters or digits.
bool is_temp_name(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempSuffix || !name.starts_with(kTempPrefix)) {
    return false;
  }
  bool pattern = true;
  for (const char c : name.substr(kTempPrefix.size())) {
    pattern =
        pattern && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
  }
  return pattern;
}

}  // namespace

AppConfig load_config(const std::filesystem::path& folder) {
  const auto text = platform::read_regular_file(folder / kFileName, kMaxConfigBytes + 1);
  if (!text) return AppConfig{};
  auto record = record_from_text(*text);
  return record ? std::move(*record) : AppConfig{};
}

Result<void> save_config(const std::filesystem::path& folder, const AppConfig& config) {
  if (auto made = platform::create_folders(folder); !made) return made;
  const std::string bytes = app_config_to_pretty_json(config);

  // The existing file must be a regular file that accepts writing (a read-only config.json
  // refuses the save and keeps its content, which replacing it by rename would not).
  auto file = platform::ReplacedFile::open(folder / kFileName);
  if (!file) return std::move(file).take_error();
  if (file->exists()) {
    const auto text = file->read(kMaxConfigBytes + 1);
    if (!text || !record_from_text(*text)) {
      if (auto kept = keep_invalid(folder, *file); !kept) return kept;
    }
  }

  // Write a new file beside it and rename it over config.json, so that no reader and no other
  // save ever sees a partial file, and a failed write leaves the old settings in place.
  return file->replace(kTempPrefix, bytes);
}

void remove_stale_temp_files(const std::filesystem::path& folder, std::chrono::seconds age) {
  platform::remove_old_files(folder, &is_temp_name, age);
}

void set_data_sync(DataSync sync) {
  platform::set_data_sync(sync);
}

}  // namespace plovex
