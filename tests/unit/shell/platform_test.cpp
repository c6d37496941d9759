/*
 * Tests platform helpers against a controlled environment: choosing the app data directory from
 * XDG_DATA_HOME, HOME or the password database; writing, querying and removing a login-start
 * desktop entry under XDG_CONFIG_HOME; and finding the running executable. Env changes variables
 * for one scope and puts them back on destruction, so loop iterations and tests do not leak
 * settings into one another.
 */
#include "platform/login_start.hpp"
#include "platform/paths.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace plovex::platform {
namespace {

// Sets environment variables for one test and restores them afterwards.
class Env {
 public:
  // The old value is saved before it is overwritten, and nullopt means unset rather than empty, so
  // restoring can tell an absent variable from one set to "".
  void set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  // Restoring in reverse means that if one name was set twice, its earliest saved value, from
  // before the test, is the one left in place.
  ~Env() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A relative or empty XDG_DATA_HOME is ignored like an unset one, and HOME/.local/share is used
// instead.
TEST(AppDataDir, FollowsXdgDataHomeThenHome) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string expected;
  } cases[] = {
      {"/x/data", "/h", "/x/data/com.example.app"},
      {"relative/data", "/h", "/h/.local/share/com.example.app"},
      {"", "/h", "/h/.local/share/com.example.app"},
      {std::nullopt, "/h", "/h/.local/share/com.example.app"},
  };
  for (const auto& c : cases) {
    Env env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    auto dir = app_data_dir("com.example.app");
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(dir->string(), c.expected) << "XDG_DATA_HOME=" << c.xdg.value_or("(unset)");
  }
}

// Only the suffix is checked, because the home directory comes from the test user's password
// entry.
TEST(AppDataDir, WithoutHomeUsesThePasswordDatabase) {
  Env env;
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  auto dir = app_data_dir("id");
  ASSERT_TRUE(dir.ok()) << dir.error();  // the test user has an entry
  EXPECT_TRUE(dir->string().ends_with("/.local/share/id")) << dir->string();
}

TEST(LoginStart, WritesQueriesAndRemovesTheAutostartFile) {
  const test::TempDir temp("plovex-login");
  const auto root = temp.path() / "config";
  Env env;
  env.set("XDG_CONFIG_HOME", root.string());
  // The path holds a space, '$', '"', '\' and '%' so that each escaping rule shows up in the Exec
  // line.
  const LoginStartEntry entry{
      "Plovex Print Tolvic", "/opt/My Apps/pl$ovex\"x\\y%z", {"--minimized"}};
  const auto file = root / "autostart" / "Plovex Print Tolvic.desktop";

  ASSERT_EQ(is_login_start_enabled(entry).value(), false);
  ASSERT_TRUE(enable_login_start(entry).ok());
  ASSERT_EQ(is_login_start_enabled(entry).value(), true);
  const std::string text = test::read_file(file);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Plovex Print Tolvic\n"), std::string::npos) << text;
  // Quoted; '"', '$' and '\' escaped inside the quotes, '%' doubled, then the value escape of '\'.
  EXPECT_NE(text.find("\nExec=\"/opt/My Apps/pl\\\\$ovex\\\\\"x\\\\\\\\y%%z\" --minimized\n"),
            std::string::npos)
      << text;

  {
    // The file still exists after this write, but a Hidden=true line makes the query report
    // disabled.
    std::ofstream out(file, std::ios::app);
    out << "Hidden=true\n";
  }
  EXPECT_EQ(is_login_start_enabled(entry).value(), false);

  ASSERT_TRUE(disable_login_start(entry).ok());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(is_login_start_enabled(entry).value(), false);
  // Disabling when the file is already gone still succeeds.
  EXPECT_TRUE(disable_login_start(entry).ok());  // already off
}

TEST(ExecutablePath, IsTheRunningBinary) {
  auto p = executable_path();
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p->is_absolute());
  EXPECT_EQ(p->filename(), "unit_shell");
}

}  // namespace
}  // namespace plovex::platform
