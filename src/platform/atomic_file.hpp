#pragma once
// Files replaced whole: the new content goes to a file beside the old one, is synced and renamed
// over it, so that no reader ever sees a partial file. Errors read "{system text} (os error {n})".

#include "common/result.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plovex::platform {

// Creates the folder and every missing parent; an existing folder is no error, anything else in
// its place is.
Result<void> create_folders(const std::filesystem::path& dir);

// Up to `limit` bytes from the start of a regular file (or a link to one); nothing when the file
// is missing, is anything else or cannot be read. A device or a FIFO is never opened.
std::optional<std::string> read_regular_file(const std::filesystem::path& file, std::size_t limit);

// Writes `bytes` to a new file in the folder of `to` (named `temp_prefix` and six letters or
// digits; mode `mode`, synced) and renames it over `to`. The new file is removed when a step
// fails.
Result<void> write_file_replacing(const std::filesystem::path& to, std::string_view temp_prefix,
                                  unsigned mode, std::string_view bytes);

// A file that a save is about to replace. Through a link it is the link's target. An existing
// file must be a regular file with a write permission bit (nobody, root included, replaces a
// read-only file) and is held open for writing; its mode carries over to the new file.
class ReplacedFile {
 public:
  static Result<ReplacedFile> open(const std::filesystem::path& file);
  ReplacedFile(ReplacedFile&& other) noexcept;
  ReplacedFile& operator=(ReplacedFile&& other) noexcept;
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;
  ~ReplacedFile();

  bool exists() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }
  // The mode of the existing file, else the default mode of new files (0666 less the umask).
  unsigned mode() const { return mode_; }

  // Up to `limit` bytes from the start of the existing file.
  Result<std::string> read(std::size_t limit) const;

  // Writes the file whole as write_file_replacing does. When the folder takes no new file, an
  // existing file is rewritten in place.
  Result<void> replace(std::string_view temp_prefix, std::string_view bytes);

 private:
  ReplacedFile(std::filesystem::path path, int fd, unsigned mode);
  void close();

  std::filesystem::path path_;
  int fd_ = -1;
  unsigned mode_ = 0;
};

// Removes the regular files in `folder` whose names `matches` accepts and that were last changed
// more than `age` ago.
void remove_old_files(const std::filesystem::path& folder, bool (*matches)(std::string_view name),
                      std::chrono::seconds age);

// For tests: the data sync of every new file (fdatasync); nullptr restores it.
using DataSync = int (*)(int fd);
void set_data_sync(DataSync sync);

}  // namespace plovex::platform
