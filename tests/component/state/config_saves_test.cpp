#include "state/app_state.hpp"

#include "config/config_json.hpp"
#include "config/settings_file.hpp"
#include "runtime/runtime.hpp"
#include "support/files.hpp"
#include "support/sync_gate.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace plovex {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;

using test::read_file;

AppConfig numbered(std::uint16_t n) {
  AppConfig c;
  c.usb_pid = n;
  return c;
}

class ConfigSavesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  // A future completed on the fixture's run time: a pool thread may still be inside the hand-over
  // when the test has its value, and the run time waits for it before it ends, as the process's
  // own executor at exit would not.
  auto on_run_time() { return asio::bind_executor(rt_.executor(), asio::use_future); }

  test::TempDir temp_{"plovex-saves"};
  const fs::path& dir_ = temp_.path();
  runtime::Runtime rt_{1};
};

// Snapshots whose saves finish in the other order than they were taken: the file keeps the
// newer record, and the older save answers with the newer save's outcome.
TEST_F(ConfigSavesTest, AnOlderSnapshotNeverReplacesANewerOne) {
  struct Case {
    const char* name;
    bool newer_fails;
  };
  for (const Case c : {Case{"newer saved", false}, Case{"newer failed", true}}) {
    SCOPED_TRACE(c.name);
    ConfigSaves saves;
    const fs::path folder = dir_ / c.name;
    const ConfigSnapshot older{folder, numbered(1), 1};
    ConfigSnapshot newer{folder, numbered(2), 2};
    ASSERT_TRUE(save_config(folder, numbered(0)).ok());
    // A folder path that runs through config.json makes the newer save fail.
    if (c.newer_fails) newer.folder = folder / "config.json";

    const auto first = saves.async_save(newer, on_run_time()).get();
    const auto second = saves.async_save(older, on_run_time()).get();
    EXPECT_EQ(first.ok(), !c.newer_fails);
    EXPECT_EQ(second.ok(), first.ok());
    EXPECT_EQ(second.error(), first.error());
    const AppConfig on_disk = c.newer_fails ? numbered(0) : numbered(2);
    EXPECT_EQ(read_file(folder / "config.json"), app_config_to_pretty_json(on_disk));
  }
}

// Changes and their saves from many tasks at once, as the page's saves and the prints make
// them: at rest the file holds the record in the shared state.
asio::awaitable<void> change_and_save(SharedState state, std::uint16_t n) {
  auto guard = co_await lock_state(state);
  guard->config.usb_pid = n;
  const ConfigSnapshot snapshot = guard.snapshot_config();
  guard.release();
  const Result<void> saved = co_await save_config_snapshot(state, snapshot);
  EXPECT_TRUE(saved.ok());
}

asio::awaitable<void> read_config(SharedState state, std::promise<AppConfig>* out) {
  auto guard = co_await lock_state(state);
  out->set_value(guard->config);
}

TEST_F(ConfigSavesTest, ConcurrentSavesEndWithTheSharedRecord) {
  runtime::Runtime rt(4);
  for (int round = 0; round < 20; ++round) {
    SharedState state = make_shared_state(AppState{dir_, AppConfig{}, 0, false});
    std::vector<std::future<void>> done;
    for (std::uint16_t n = 1; n <= 16; ++n) {
      done.push_back(asio::co_spawn(rt.executor(), change_and_save(state, n), asio::use_future));
    }
    for (auto& f : done) f.get();
    std::promise<AppConfig> current;
    auto f = current.get_future();
    runtime::spawn_detached(rt.executor(), read_config(state, &current), "test config read");
    ASSERT_EQ(read_file(dir_ / "config.json"), app_config_to_pretty_json(f.get()))
        << "round " << round;
  }
}

// Saves asked for while a write waits for its data sync share the next write and sync; each caller
// waits until a write that holds its change has finished, and the newest record is the one kept.
TEST_F(ConfigSavesTest, SavesDueTogetherShareOneWrite) {
  test::SyncGate gate;
  ConfigSaves saves;
  std::vector<std::future<Result<void>>> done;
  done.push_back(saves.async_save({dir_, numbered(1), 1}, on_run_time()));
  ASSERT_TRUE(gate.wait_for_syncs(1));
  for (std::uint16_t n = 2; n <= 9; ++n) {
    done.push_back(saves.async_save({dir_, numbered(n), n}, on_run_time()));
  }
  for (auto& f : done) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(read_file(dir_ / "config.json"), "");
  gate.open();
  for (auto& f : done) EXPECT_TRUE(f.get().ok());
  EXPECT_EQ(gate.syncs(), 2);
  EXPECT_EQ(read_file(dir_ / "config.json"), app_config_to_pretty_json(numbered(9)));
  // A snapshot older than the one written answers at once, with that write's outcome.
  EXPECT_TRUE(saves.async_save({dir_, numbered(5), 5}, on_run_time()).get().ok());
  EXPECT_EQ(gate.syncs(), 2);
}

// A caller on a pool thread writes its save itself when no write is under way, before the call
// returns; while a write is under way it leaves its save to that writer and returns at once.
TEST_F(ConfigSavesTest, APoolCallerWritesOnlyWhenNoWriteIsUnderWay) {
  test::SyncGate gate;
  ConfigSaves saves;
  // No write under way: the caller's own thread syncs, so the call returns only once the gate
  // opens, with its write and the one that became due meanwhile finished. The completion is
  // posted, so it may come later.
  auto idle = std::async(std::launch::async, [&] {
    const auto caller = std::this_thread::get_id();
    auto done = saves.async_save_on_this_thread({dir_, numbered(1), 1}, on_run_time());
    EXPECT_EQ(gate.syncs(), 2);
    EXPECT_EQ(read_file(dir_ / "config.json"), app_config_to_pretty_json(numbered(2)));
    EXPECT_TRUE(done.get().ok());
    return caller;
  });
  ASSERT_TRUE(gate.wait_for_syncs(1));
  EXPECT_EQ(idle.wait_for(0s), std::future_status::timeout);
  // A write under way: the second caller returns at once and shares the next write.
  auto second = saves.async_save_on_this_thread({dir_, numbered(2), 2}, on_run_time());
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
  gate.open();
  const auto caller = idle.get();
  EXPECT_TRUE(second.get().ok());
  // Both writes ran on the first caller's thread: the second save did not ask the pool.
  EXPECT_EQ(gate.sync_threads(), (std::vector<std::thread::id>{caller, caller}));
  EXPECT_EQ(read_file(dir_ / "config.json"), app_config_to_pretty_json(numbered(2)));
}

}  // namespace
}  // namespace plovex
