#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need. Idempotent; run as root
# (or through sudo) on a fresh Debian 12 machine.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git ca-certificates
  libboost1.81-dev libspdlog-dev libfmt-dev nlohmann-json3-dev
  libserialport-dev libusb-1.0-0-dev libcups2-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libdbusmenu-glib-dev
  clang-14 libclang-rt-14-dev libfuzzer-14-dev clang-format
  unicode-data  # read by tools/gen_unicode_table.py
  # tests
  libgtest-dev libgmock-dev googletest
  cups-daemon cups-client cups  # cups: the socket backend of the spooler tests' raw queue
  xvfb xauth openbox dbus dbus-x11 at-spi2-core wmctrl xdotool x11-utils imagemagick
  haskell-status-notifier-item-utils trayer
  webkit2gtk-driver chromium
  python3 python3-gi gir1.2-glib-2.0
  util-linux procps curl
  desktop-file-utils  # desktop-file-validate: the installed menu entry
  # benchmarks (nginx-light is installed on its own below)
  wrk
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
command -v node >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -q
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi

# nginx-light is the yardstick of bench/server_bench.py, which runs a private instance of its
# own; the package's system service (port 80) must never run. Installed on its own, so that
# holding back service starts touches no other package.
if ! dpkg-query -W -f='${Status}' nginx-light 2>/dev/null | grep -q 'install ok installed'; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  policy=/usr/sbin/policy-rc.d
  placed_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    placed_policy=1
  fi
  status=0
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -q || status=$?
  if [ "$status" -eq 0 ]; then
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends \
      nginx-light || status=$?
  fi
  [ "$placed_policy" -eq 0 ] || "${sudo_cmd[@]}" rm -f "$policy"
  [ "$status" -eq 0 ] || exit "$status"
  # The package enables its service for the next boot: switch that off too (systemctl does so
  # without a running systemd as well).
  if [ -d /run/systemd/system ]; then
    "${sudo_cmd[@]}" systemctl disable --now nginx.service >/dev/null 2>&1 || true
  elif command -v systemctl >/dev/null 2>&1; then
    "${sudo_cmd[@]}" systemctl disable nginx.service >/dev/null 2>&1 || true
  elif command -v update-rc.d >/dev/null 2>&1; then
    "${sudo_cmd[@]}" update-rc.d nginx disable >/dev/null 2>&1 || true
  fi
fi

# USB printers: the logged-in user may open printer-class interfaces without root.
rules=$(dirname "$0")/../data/udev/70-plovex-usb-printers.rules
target=/etc/udev/rules.d/70-plovex-usb-printers.rules
if ! cmp -s "$rules" "$target"; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" install -D -m 644 "$rules" "$target"
  if command -v udevadm >/dev/null 2>&1; then
    "${sudo_cmd[@]}" udevadm control --reload-rules 2>/dev/null || true
    "${sudo_cmd[@]}" udevadm trigger --subsystem-match=usb 2>/dev/null || true
  fi
fi
