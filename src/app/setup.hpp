#pragma once
// The start-up hook: data folder, log, settings, shared state, tray, auto-start, login start and
// the hidden start.

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace plovex {

// Runs once on the main thread when the event loop is ready and the window "main" exists. Ends
// the process (exit code 101) when the application data folder cannot be resolved; fails when
// the tray menu or icon cannot be built.
Result<void> setup_app(shell::App& app);

}  // namespace plovex
