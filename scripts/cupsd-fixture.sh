#!/usr/bin/env bash
# A private CUPS scheduler for tests: its own configuration folder, spool and log, listening only
# on a local socket in that folder. Clients reach it with CUPS_SERVER=<dir>/cups.sock.
#
#   cupsd-fixture.sh start DIR               write the configuration into DIR and start cupsd
#   cupsd-fixture.sh add-queue DIR NAME URI  add an enabled raw queue (no driver) on device URI
#   cupsd-fixture.sh stop-queue DIR NAME     stop the queue: jobs are kept but not printed
#   cupsd-fixture.sh reject-queue DIR NAME   make the queue refuse new jobs
#   cupsd-fixture.sh remove-queue DIR NAME   delete the queue and its jobs
#   cupsd-fixture.sh stop DIR                stop the cupsd started in DIR
set -euo pipefail

cmd=${1:?command}
dir=${2:?folder}
dir=$(cd "$dir" && pwd)
export CUPS_SERVER=$dir/cups.sock

start() {
  mkdir -p "$dir"/{spool,tmp,cache,state,log,ppd}
  chmod 755 "$dir"  # the backends run as the scheduler's unprivileged user
  local user group
  if [ "$(id -u)" -eq 0 ]; then
    user=lp group=lp
  else
    user=$(id -un) group=$(id -gn)
  fi
  cat >"$dir/cups-files.conf" <<CONF
ServerRoot $dir
RequestRoot $dir/spool
TempDir $dir/tmp
CacheDir $dir/cache
StateDir $dir/state
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
DataDir /usr/share/cups
ServerBin /usr/lib/cups
User $user
Group $group
SystemGroup root
FileDevice No
CONF
  cat >"$dir/cupsd.conf" <<CONF
Listen $dir/cups.sock
LogLevel warn
Browsing No
BrowseLocalProtocols none
DefaultShared No
WebInterface No
MaxJobs 0
PreserveJobHistory Yes
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  /usr/sbin/cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" \
    </dev/null >>"$dir/log/cupsd.out" 2>&1 &
  echo $! >"$dir/cupsd.pid"
  for _ in $(seq 200); do
    if [ -S "$dir/cups.sock" ] && lpstat -r >/dev/null 2>&1; then return 0; fi
    ours "$(cat "$dir/cupsd.pid")" || break
    sleep 0.05
  done
  echo "cupsd did not start; its log:" >&2
  cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null || true
  return 1
}

# Whether pid is still the cupsd of this folder (and not a zombie waiting to be reaped, nor a
# process that inherited the number).
ours() {
  local pid=$1
  [ -r "/proc/$pid/cmdline" ] || return 1
  grep -q '^[0-9]* ([^)]*) Z' "/proc/$pid/stat" 2>/dev/null && return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF "cupsd -f -c $dir/cupsd.conf"
}

stop() {
  [ -f "$dir/cupsd.pid" ] || return 0
  local pid
  pid=$(cat "$dir/cupsd.pid")
  if ours "$pid"; then kill "$pid"; fi
  for _ in $(seq 100); do
    ours "$pid" || break
    sleep 0.05
  done
  if ours "$pid"; then kill -9 "$pid"; fi
  rm -f "$dir/cupsd.pid"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  add-queue) lpadmin -p "${3:?name}" -E -v "${4:?device uri}" -o printer-error-policy=abort-job ;;
  stop-queue) cupsdisable "${3:?name}" ;;
  reject-queue) cupsreject "${3:?name}" ;;
  remove-queue) lpadmin -x "${3:?name}" ;;
  *) echo "unknown command: $cmd" >&2; exit 2 ;;
esac
