#pragma once
// A file that lines are appended to, each with one write straight to the file (the log file). The
// descriptor is kept from the processes that this program starts.

#include "common/result.hpp"

#include <filesystem>
#include <string_view>

namespace plovex::platform {

// An open file, written at its end. Move-only; closed when destroyed.
class AppendFile {
 public:
  // Opens the file for appending, creating it (mode 0666 less the umask) when it is missing.
  // Fails with the system's error text alone ("No such file or directory").
  static Result<AppendFile> open(const std::filesystem::path& file);
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Writes the bytes at the end of the file; a failed write is ignored.
  void append(std::string_view bytes);

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  void close();

  int fd_ = -1;
};

}  // namespace plovex::platform
