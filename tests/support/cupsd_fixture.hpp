#pragma once
// A private CUPS scheduler for one test process (scripts/cupsd-fixture.sh) in a temporary folder of
// its own. CUPS_SERVER points every libcups call of the process, on any thread, at it.

#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace plovex::test {

class CupsdFixture {
 public:
  // Starts the scheduler; started() tells whether it runs.
  explicit CupsdFixture(const std::string& prefix = "plovex-cupsd") {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    dir_ = tmpl;
    setenv("CUPS_SERVER", (dir_ + "/cups.sock").c_str(), 1);
    started_ = run("start");
  }
  ~CupsdFixture() {
    if (dir_.empty()) return;
    signal(SIGCONT);  // a stopped scheduler would not see the request to end
    run("stop");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  CupsdFixture(const CupsdFixture&) = delete;
  CupsdFixture& operator=(const CupsdFixture&) = delete;

  bool started() const { return started_; }
  const std::string& dir() const { return dir_; }

  // One command of the fixture script on this scheduler: add-queue NAME URI, stop-queue NAME,
  // reject-queue NAME, remove-queue NAME, stop. True when it succeeded.
  bool run(const std::string& command, const std::string& name = "",
           const std::string& uri = "") const {
    const char* source = std::getenv("PLOVEX_SOURCE_DIR");
    if (!source) return false;
    std::string line = "bash '" + std::string(source) + "/scripts/cupsd-fixture.sh' " + command +
                       " '" + dir_ + "'";
    if (!name.empty()) line += " '" + name + "'";
    if (!uri.empty()) line += " '" + uri + "'";
    return std::system(line.c_str()) == 0;
  }

  // Sends sig to the scheduler: SIGSTOP stops it (it accepts connections but answers nothing),
  // SIGCONT resumes it. True when sent.
  bool signal(int sig) const {
    pid_t pid = 0;
    std::ifstream(dir_ + "/cupsd.pid") >> pid;
    return pid > 0 && ::kill(pid, sig) == 0;
  }

  bool add_queue(const std::string& name, const std::string& uri) const {
    return run("add-queue", name, uri);
  }

 private:
  std::string dir_;
  bool started_ = false;
};

}  // namespace plovex::test
