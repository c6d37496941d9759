#!/usr/bin/env bash
# Installs everything, builds the program and starts it. Without a display it starts it under
# Xvfb with a window manager and a session bus, so the print server serves as on a desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DPLOVEX_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target plovex-print-tolvic
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/plovex-print-tolvic "$@"
fi
export NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  bash -c 'openbox >/dev/null 2>&1 & exec ./build/plovex-print-tolvic "$@"' _ "$@"
