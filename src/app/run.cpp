#include "app/run.hpp"

#include "app/dispatcher.hpp"
#include "app/hooks.hpp"
#include "app/setup.hpp"
#include "platform/process_limits.hpp"
#include "runtime/runtime.hpp"
#include "shell/plugins.hpp"
#include "shell/shell.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace plovex {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<shell::Context> context;
  std::string failure;
};

void* build_context_thread(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  pthread_setname_np(pthread_self(), "gen-app-context");
  try {
    auto ctx = shell::build_context(generated::page_files());
    if (ctx) {
      job->context = std::move(*ctx);
    } else {
      job->failure = ctx.error();
    }
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

// Builds the compiled-in application context on a thread with an 8 MiB stack.
shell::Context build_context_on_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    shell::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    shell::fatal("the generated application context panicked during creation: " + job.failure);
  }
  return std::move(*job.context);
}

void run_command(shell::App& app, shell::Window&, shell::Invocation inv) {
  SharedState* state = shell::state<SharedState>(app);
  dispatch_command(runtime::global().executor(), state ? *state : SharedState{}, inv.command,
                   CommandArgs{std::move(inv.args), inv.bytes_payload}, std::move(inv.reply));
}

}  // namespace

int run(int argc, char** argv) {
  // The print server holds one descriptor per open connection; without this, a thousand idle
  // browser connections would exhaust the session's default limit and keep every client out.
  (void)platform::raise_open_file_limit();
  shell::route_glib_log();
  shell::Builder builder = shell::default_builder();
  builder.plugins.push_back(shell::notification_plugin());
  builder.plugins.push_back(shell::opener_plugin());
  builder.setup = setup_app;
  builder.window_event_hooks.push_back(handle_window_event);
  builder.command_handler = run_command;

  shell::Context context = build_context_on_thread();

  auto code = shell::run_app(std::move(builder), std::move(context), argc, argv);
  if (!code) shell::fatal("error while running the application: " + code.error());
  // The print server, its connections and any print job end with the process.
  std::fflush(nullptr);
  std::_Exit(*code);
}

}  // namespace plovex
