/*
 * Tests load_config, save_config and remove_stale_temp_files on a real temporary folder, writing
 * exact bytes and then checking the file's content, the folder listing, modes and the system's
 * error texts. Each test gets a fresh root that every user can reach, with the settings folder
 * below it left missing until a save creates it. Cases that need another user, a file-size limit
 * or a call that could block run in a forked child, which hands its result back as text through a
 * pipe. When the tests run as root, paths are first handed to the unprivileged user so that
 * permission checks apply.
 */
#include "config/settings_file.hpp"

#include "config/config_json.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace plovex {
namespace {

namespace fs = std::filesystem;

// The uid and gid that as_unprivileged switches to and that give_away hands paths to.
constexpr uid_t kNobody = 65534;

using test::read_file;

// Truncates and writes the bytes exactly as given, so a test can plant invalid or padded content;
// a failed write is not reported here.
void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// Sorted names of every entry in the folder, hidden ones included, so a test can check that no
// temporary file or copy is left behind.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reduces a save's result to "ok" or its error text, so tests compare the system's message
// directly.
std::string save_text(const fs::path& folder, const AppConfig& c) {
  const auto r = save_config(folder, c);
  return r.ok() ? "ok" : r.error();
}

// Runs fn in a child process (set up by prepare) and returns fn's text.
std::string in_child(const std::function<std::string()>& prepare,
                     const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = prepare();
    // A non-empty text from prepare means the set-up failed: it is returned in place of fn's text,
    // so the test's comparison fails and shows it.
    if (out.empty()) out = fn();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // Reads until end of file, which comes once the child's write end is closed at its exit; the
  // parent's own copy of that end has to be closed first, or the read would never end.
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // The exit status is not examined: the wait only reaps the child.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Runs fn in a child process and gives its text, or "timed out" when it has not ended within 20 s
// (the child is then killed): for calls that could block or run without end.
std::string in_child_with_time_limit(const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = fn();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  // Each poll waits up to 20 s for data or end of file, so the limit restarts after every chunk
  // read and bounds silence rather than the whole run; on a time-out any partial text is replaced
  // by "timed out".
  pollfd p{fds[0], POLLIN, 0};
  for (;;) {
    if (::poll(&p, 1, 20000) <= 0) {
      out = "timed out";
      ::kill(pid, SIGKILL);
      break;
    }
    char buf[512];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    // Zero is the end of file after the child has exited; an error also ends the loop.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // Also reaps a child that was just killed, so none is left behind.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Runs fn as an unprivileged user, so that file permissions apply even when the tests run as
// root; without root it runs fn directly. Returns fn's text.
std::string as_unprivileged(const std::function<std::string()>& fn) {
  // Without root, file permissions already apply to this process, so no child is needed.
  if (::geteuid() != 0) return fn();
  return in_child(
      [] {
        // Groups and the gid are dropped before the uid, since once the uid is no longer root the
        // process could not change them any more.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
          return std::string("could not drop privileges");
        }
        return std::string();
      },
      fn);
}

// Hands a path to the unprivileged user (when running as root).
void give_away(const fs::path& p) {
  // Without root the test's own user already owns the path, so nothing is changed.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
  }
}

// A serial record with a non-default port, baud rate and a last print time with half a second of
// fraction.
AppConfig record_a() {
  AppConfig c;
  c.printer_port = "/dev/ttyUSB0";
  c.baud_rate = 19200;
  c.last_print_at = UtcTime{1736937045, 500'000'000};
  return c;
}

// The second record of the replacement and race tests, with USB ids and a non-default server port.
AppConfig record_b() {
  AppConfig c;
  c.printer_port = std::string(300, 'b');  // a longer file, so a mix could not parse
  c.printer_kind = PrinterKind::usb;
  c.usb_vid = 0x04B8;
  c.usb_pid = 0x0E15;
  c.server_port = 7071;
  c.auto_start_server = false;
  return c;
}

// Each test has its own temporary root; dir_ below it does not exist until a save or the test
// creates it.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    // The root is opened to 0755 so the unprivileged user of as_unprivileged can reach dir_ below
    // it.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  }
  fs::path file() const { return dir_ / "config.json"; }

  test::TempDir temp_{"plovex-settings"};
  // A reference into temp_, which is declared first and so built first; dir_ is built from root_
  // and must follow it in declaration order.
  const fs::path& root_ = temp_.path();
  fs::path dir_ = root_ / "app";
};

// Loading from a missing folder yields the defaults and creates nothing; the first save creates
// every missing level, here a, b and app.
TEST_F(SettingsFile, MissingFolderGivesDefaultsAndTheFirstSaveCreatesIt) {
  dir_ = root_ / "a" / "b" / "app";
  EXPECT_EQ(load_config(dir_), AppConfig{});
  EXPECT_FALSE(fs::exists(dir_));  // nothing written back
  ASSERT_EQ(save_text(dir_, AppConfig{}), "ok");
  const std::string content = read_file(file());
  EXPECT_EQ(content, app_config_to_pretty_json(AppConfig{}));
  EXPECT_EQ(content.size(), 219u);
  // Only config.json is there: the save leaves no temporary file beside it.
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"config.json"});
  EXPECT_EQ(load_config(dir_), AppConfig{});
}

// Each case writes exact bytes; a load yields either the whole expected record or the defaults,
// never a part, and never touches the file.
TEST_F(SettingsFile, LoadTakesTheRecordWholeOrNotAtAll) {
  const std::string valid = app_config_to_pretty_json(record_a());
  std::string text_baud = valid;
  // The quoted "9600" takes the place of 19200: a number given as text must reject the whole
  // record rather than be converted.
  text_baud.replace(text_baud.find("19200"), 5, "\"9600\"");
  AppConfig required_only;
  required_only.printer_kind = PrinterKind::spooler;
  required_only.baud_rate = 38400;
  AppConfig offset = record_a();
  // The same instant as record_a's time with no fraction, expected from a text with a +02:00
  // offset, so the offset has to be applied while parsing.
  offset.last_print_at = UtcTime{1736937045, 0};
  std::string deep = valid;
  // An unknown key holding a thousand nested arrays: the parse must accept that depth, ignore the
  // key and keep the rest of the record.
  deep.insert(1, "\"x\":" + std::string(1000, '[') + std::string(1000, ']') + ",");
  std::string bad_utf8_unknown = valid;
  // Invalid UTF-8 even in a key the record does not use rejects the whole file.
  bad_utf8_unknown.insert(1, "\"x\":\"\xFF\",");
  std::string bad_utf8_port = valid;
  // Leaves an incomplete UTF-8 sequence in the port's text, which must reject the record.
  bad_utf8_port.replace(bad_utf8_port.find("ttyUSB0"), 7, "tty\xC3");

  const struct {
    std::string name;
    std::string content;
    AppConfig expected;
  } cases[] = {
      {"valid", valid, record_a()},
      {"valid with a final line break", valid + "\n", record_a()},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, AppConfig{}},
      {"trailing text", valid + "\n// comment", AppConfig{}},
      {"second record", valid + valid, AppConfig{}},
      {"empty", "", AppConfig{}},
      {"baud rate as text", text_baud, AppConfig{}},
      {"optional keys missing",
       R"({"printer_kind":"spooler","baud_rate":38400,"server_port":7070,)"
       R"("auto_start_server":true,"autostart_enabled":true})",
       required_only},
      {"another offset",
       R"({"printer_port":"/dev/ttyUSB0","printer_kind":"serial","baud_rate":19200,)"
       R"("server_port":7070,"auto_start_server":true,"autostart_enabled":true,)"
       R"("last_print_at":"2025-01-15T12:30:45+02:00"})",
       offset},
      {"deep unknown value", deep, record_a()},
      {"invalid UTF-8 in an unknown value", bad_utf8_unknown, AppConfig{}},
      {"invalid UTF-8 in the port", bad_utf8_port, AppConfig{}},
      {"truncated", valid.substr(0, valid.size() / 2), AppConfig{}},
      {"padded to the size bound", valid + std::string(kMaxConfigBytes - valid.size(), ' '),
       record_a()},
      {"padded beyond the size bound", valid + std::string(kMaxConfigBytes, ' '), AppConfig{}},
  };
  // The first save creates dir_, so write_file can put each case's bytes there.
  ASSERT_EQ(save_text(dir_, AppConfig{}), "ok");
  for (const auto& c : cases) {
    write_file(file(), c.content);
    EXPECT_EQ(load_config(dir_), c.expected) << c.name;
    // A rejected file is neither repaired nor rewritten by the load.
    EXPECT_EQ(read_file(file()), c.content) << c.name << ": the file must stay as it was";
  }
}

// A save writes only the record's own keys, dropping unknown ones such as zzz and extra, and
// writes a time read with an offset in UTC with a Z: 12:30:45.5+02:00 becomes 10:30:45.500Z.
TEST_F(SettingsFile, SaveWritesTheNineKeysAloneInUtc) {
  ASSERT_EQ(save_text(dir_, AppConfig{}), "ok");
  write_file(file(),
             R"({"zzz":{"nested":[1,2,3]},"printer_kind":"usb","baud_rate":9600,"extra":null,)"
             R"("server_port":7070,"auto_start_server":true,"autostart_enabled":false,)"
             R"("last_print_at":"2025-01-15T12:30:45.5+02:00"})");
  const AppConfig loaded = load_config(dir_);
  EXPECT_EQ(loaded.printer_kind, PrinterKind::usb);
  ASSERT_EQ(save_text(dir_, loaded), "ok");
  const std::string content = read_file(file());
  EXPECT_EQ(content, app_config_to_pretty_json(loaded));
  EXPECT_EQ(content.find("zzz"), std::string::npos);
  EXPECT_NE(content.find("\"last_print_at\": \"2025-01-15T10:30:45.500Z\""), std::string::npos);
}

TEST_F(SettingsFile, SystemErrorsOfTheFolderAndTheFile) {
  // A plain file named app stands where the settings folder belongs: the load falls back to the
  // defaults, saves report the system's text, and the file keeps its content.
  write_file(root_ / "app", "not a folder");
  EXPECT_EQ(load_config(dir_), AppConfig{});
  EXPECT_EQ(save_text(dir_, AppConfig{}), "File exists (os error 17)");
  EXPECT_EQ(save_text(dir_ / "sub", AppConfig{}), "Not a directory (os error 20)");
  EXPECT_EQ(read_file(root_ / "app"), "not a folder");

  const fs::path other = root_ / "other";
  // config.json is itself a folder: the load gives the defaults and the save leaves only that
  // folder behind.
  fs::create_directories(other / "config.json");
  EXPECT_EQ(load_config(other), AppConfig{});
  EXPECT_EQ(save_text(other, AppConfig{}), "Is a directory (os error 21)");
  EXPECT_EQ(names_in(other), std::vector<std::string>{"config.json"});
}

// Rewriting an existing file keeps its permission bits, here 0640.
TEST_F(SettingsFile, SaveKeepsTheModeAndALinkedFile) {
  ASSERT_EQ(save_text(dir_, AppConfig{}), "ok");
  ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
  ASSERT_EQ(save_text(dir_, record_a()), "ok");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(load_config(dir_), record_a());

  // A new file takes the process's file-creation mask.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  // The mask was read just above by setting and restoring it, since umask reports the old mask
  // only by replacing it; a new file must get 0666 less that mask, so 0644 with a mask of 022.
  fs::remove(file());
  ASSERT_EQ(save_text(dir_, record_a()), "ok");
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);

  // config.json as a link (settings kept elsewhere): the link stays, its target changes.
  const fs::path target = root_ / "elsewhere.json";
  write_file(target, app_config_to_pretty_json(AppConfig{}));
  fs::remove(file());
  fs::create_symlink(target, file());
  ASSERT_EQ(save_text(dir_, record_b()), "ok");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
  EXPECT_EQ(read_file(target), app_config_to_pretty_json(record_b()));
  // No temporary file or copy of the target is left beside the link.
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"config.json"});
}

// The file and its folder belong to the unprivileged user, yet with mode 0444 the save is refused
// and the bytes stay as they were.
TEST_F(SettingsFile, ReadOnlyFileRefusesTheSaveAndKeepsItsContent) {
  ASSERT_EQ(save_text(dir_, record_a()), "ok");
  give_away(dir_);
  give_away(file());
  ASSERT_EQ(::chmod(file().c_str(), 0444), 0);
  const std::string before = read_file(file());
  const fs::path dir = dir_;
  const std::string result = as_unprivileged([dir] {
    if (!(load_config(dir) == record_a())) return std::string("load failed");
    return save_text(dir, record_b());
  });
  EXPECT_EQ(result, "Permission denied (os error 13)");
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"config.json"});
  // No write permission bit for anyone: refused for this user too, root included.
  EXPECT_EQ(save_text(dir_, record_b()), "Permission denied (os error 13)");
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"config.json"});
}

TEST_F(SettingsFile, ReadOnlyFolder) {
  ASSERT_EQ(save_text(dir_, record_a()), "ok");
  give_away(dir_);
  give_away(file());
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  const fs::path dir = dir_;
  // A writable config.json is still rewritten (in place: no new file can be made there).
  EXPECT_EQ(as_unprivileged([dir] { return save_text(dir, record_b()); }), "ok");
  EXPECT_EQ(load_config(dir_), record_b());
  // Without a config.json nothing can be written.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  // The folder is opened for a moment only to remove config.json, then made read-only again.
  fs::remove(file());
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  EXPECT_EQ(as_unprivileged([dir] { return save_text(dir, record_b()); }),
            "Permission denied (os error 13)");
  EXPECT_TRUE(names_in(dir_).empty());
}

TEST_F(SettingsFile, FailedWriteKeepsTheOldSettings) {
  ASSERT_EQ(save_text(dir_, record_a()), "ok");
  const std::string before = read_file(file());
  const fs::path dir = dir_;
  // A file-size limit below the new record's size makes the write itself fail.
  const std::string result = in_child(
      [] {
        ::signal(SIGXFSZ, SIG_IGN);
        // A 100-byte limit lies below the size of record_b's text, with its 300-character port;
        // SIGXFSZ is ignored so the write fails with an error instead of the signal ending the
        // child.
        const rlimit limit{100, 100};
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? std::string() : std::string("setrlimit");
      },
      [dir] { return save_text(dir, record_b()); });
  EXPECT_EQ(result, "File too large (os error 27)");
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"config.json"});
}

// Two threads each save 150 times, one record_a and one record_b, while a third reads and parses
// the file; every read must parse to one of the two records, so each save has to replace the file
// whole.
TEST_F(SettingsFile, ConcurrentSavesNeverLeaveAMix) {
  const AppConfig a = record_a();
  const AppConfig b = record_b();
  ASSERT_EQ(save_text(dir_, a), "ok");
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> reads{0};
  std::atomic<int> bad_reads{0};
  const auto saver = [&](const AppConfig& c) {
    for (int i = 0; i < 150; ++i) {
      if (!save_config(dir_, c).ok()) ++failures;
    }
  };
  std::thread reader([&] {
    while (!done) {
      const std::string text = read_file(file());
      const auto r = app_config_from_json(text);
      if (!r.ok() || !(*r == a || *r == b)) ++bad_reads;
      ++reads;
    }
  });
  std::thread t1(saver, std::cref(a));
  std::thread t2(saver, std::cref(b));
  t1.join();
  t2.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(bad_reads, 0);
  // At least one read took place during the saves, or the check above would prove nothing.
  EXPECT_GT(reads, 0);
  const AppConfig last = load_config(dir_);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"config.json"});
}

// config.json that is not a regular file: loading gives the defaults at once, never waiting or
// reading without end; a save replaces nothing and fails with the system's text.
TEST_F(SettingsFile, OnlyARegularFileIsReadOrReplaced) {
  // Saving and then removing config.json leaves dir_ existing but empty for each case to place its
  // node in.
  ASSERT_EQ(save_text(dir_, AppConfig{}), "ok");
  fs::remove(file());
  const fs::path fifo = root_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // A character device of the test's own (as root), so that no system device is at stake.
  const fs::path node = root_ / "null";
  // mknod fails without root; have_node is then false and the case that links to the test's device
  // is skipped.
  const bool have_node = ::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  const std::string refused = "Operation not permitted (os error 1)";
  const struct {
    const char* name;
    std::function<int()> make;
    std::optional<std::string> save;  // nothing: load only
  } cases[] = {
      {"FIFO", [&] { return ::mkfifo(file().c_str(), 0666); }, refused},
      {"link to a FIFO", [&] { return ::symlink(fifo.c_str(), file().c_str()); }, refused},
      {"link to a device", [&] { return have_node ? ::symlink(node.c_str(), file().c_str()) : -1; },
       refused},
      {"link to /dev/zero", [&] { return ::symlink("/dev/zero", file().c_str()); }, std::nullopt},
      {"link to nothing", [&] { return ::symlink((root_ / "gone").c_str(), file().c_str()); },
       "No such file or directory (os error 2)"},
  };
  const fs::path dir = dir_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.make() != 0) continue;  // no device node without root
    struct stat before {};
    // lstat records the entry's own type rather than its target's, so after a refused save the
    // test can check that the link or FIFO was not replaced.
    ASSERT_EQ(::lstat(file().c_str(), &before), 0);
    // Run in a child under a time limit, since opening a FIFO with no writer can block and reading
    // /dev/zero never ends.
    EXPECT_EQ(in_child_with_time_limit([dir] {
                return std::string(load_config(dir) == AppConfig{} ? "defaults" : "a record");
              }),
              "defaults");
    if (c.save) {
      EXPECT_EQ(in_child_with_time_limit([dir] { return save_text(dir, record_a()); }), *c.save);
      struct stat after {};
      ASSERT_EQ(::lstat(file().c_str(), &after), 0);
      EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
      EXPECT_EQ(names_in(dir_), std::vector<std::string>{"config.json"});
    }
    fs::remove(file());
  }
  // The test's own device node must still be a character device after the saves through a link to
  // it.
  if (have_node) {
    struct stat st {};
    ASSERT_EQ(::stat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

// A config.json that holds no valid record keeps its bytes in config.json.invalid (replacing an
// older copy, with one warning) before a save replaces it; a valid or missing one keeps nothing.
TEST_F(SettingsFile, AnInvalidFileIsKeptBeforeASaveReplacesIt) {
  const std::string valid = app_config_to_pretty_json(record_a());
  std::string typo = valid;
  // Removing the first comma makes the text invalid JSON.
  typo.erase(typo.find(','), 1);
  const struct {
    const char* name;
    std::optional<std::string> content;
    bool kept;
  } cases[] = {
      {"typo", typo, true},
      {"half a file", valid.substr(0, valid.size() / 2), true},
      {"empty", "", true},
      {"not UTF-8", "\xFF" + valid, true},
      {"beyond the size bound", valid + std::string(kMaxConfigBytes, ' '), true},
      {"valid", valid, false},
      {"missing", std::nullopt, false},
  };
  const fs::path copy = dir_ / "config.json.invalid";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh folder holding only an older copy, plus config.json at 0640
    // when the case has content.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write_file(copy, "an older copy");
    if (c.content) {
      write_file(file(), *c.content);
      // A known mode on the invalid file lets the test check that the copy is given the same mode.
      ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
    }
    test::LogCapture logs;
    ASSERT_EQ(save_text(dir_, record_b()), "ok");
    EXPECT_EQ(read_file(file()), app_config_to_pretty_json(record_b()));
    // When kept, the copy holds the invalid bytes exactly, even when they are empty; otherwise the
    // older copy is left untouched.
    EXPECT_EQ(read_file(copy), c.kept ? *c.content : "an older copy");
    // One warning is expected when the content is kept and none otherwise; the log is checked
    // after the second save, so that save must log nothing.
    std::vector<test::LogLine> warnings;
    if (c.kept) {
      warnings.push_back({std::string(log::kLibTarget), "warning",
                          "Settings file " + file().string() +
                              " holds no valid settings; its content is kept in " + copy.string()});
      struct stat st {};
      ASSERT_EQ(::stat(copy.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    // The next save finds its own record: the copy stays as it is.
    ASSERT_EQ(save_text(dir_, record_a()), "ok");
    EXPECT_EQ(read_file(copy), c.kept ? *c.content : "an older copy");
    EXPECT_EQ(logs.lines(), warnings);
    // Both files remain and no temporary file is left over.
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"config.json", "config.json.invalid"}));
  }
}

// Start-up removes what saves killed half-way left: temporary files of the save's own pattern,
// once they are older than a minute (a save of another copy under way is never touched).
TEST_F(SettingsFile, StaleTemporaryFilesAreRemoved) {
  ASSERT_EQ(save_text(dir_, record_a()), "ok");
  // Creates a file holding "{" or a folder, and sets both its access and modification times back
  // by the given seconds; config.json already exists and is only backdated. AT_SYMLINK_NOFOLLOW
  // sets the times of the entry itself.
  const auto made = [&](const std::string& name, int seconds_ago, bool folder = false) {
    const fs::path p = dir_ / name;
    if (folder) {
      fs::create_directory(p);
    } else if (name != "config.json") {
      write_file(p, "{");
    }
    timespec when{};
    ::clock_gettime(CLOCK_REALTIME, &when);
    when.tv_sec -= seconds_ago;
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  };
  // The expected listing keeps all but the first two: those are regular files with a six-character
  // name of letters and digits after the prefix, older than a minute. Fresh1 is only 10 s old, abc
  // is too short, AbC1234 too long, Ab-123 has a hyphen and Dir123 is a folder.
  made(".config.json.AbC123", 120);
  made(".config.json.zZ9x0Q", 90);
  made(".config.json.Fresh1", 10);
  made(".config.json.abc", 120);
  made(".config.json.AbC1234", 120);
  made(".config.json.Ab-123", 120);
  made("config.json.invalid", 120);
  made(".config.json.Dir123", 120, true);
  made("config.json", 120);
  remove_stale_temp_files(dir_);
  EXPECT_EQ(names_in(dir_),
            (std::vector<std::string>{".config.json.Ab-123", ".config.json.AbC1234",
                                      ".config.json.Dir123", ".config.json.Fresh1",
                                      ".config.json.abc", "config.json", "config.json.invalid"}));
  // The real settings file survives the clean-up with its record intact.
  EXPECT_EQ(load_config(dir_), record_a());
}

}  // namespace
}  // namespace plovex
