# The helpers of the window tests under Wine: a display, a prefix of the test's own, the probe
# that reads and drives the window, and the program's start and end. Sourced by a test that
# has set: state (its directory), tools, exe (flotilla.exe), probe_exe, manifest (the embedded
# files' list), caption; it gets fail (0 until a check fails) and app (the program's pid), and
# from tools/lib/wine-window.sh, which it shares with tools/run-main-job, the names of the
# window's messages and controls and the probe's helpers.
fail=0

# A prefix of its own: a test may start its wineserver in another language, and the prefix
# is booted with the display up, so the first window comes without delay.
export WINEPREFIX="$state/wineprefix" WINEDEBUG=-all
rm -rf "$state/shots" "$state/display"
mkdir -p "$state/shots"
. "$tools/lib/wine-window.sh"

cleanup() {
  "$tools/sim-ctl" stop "$state/sim" >/dev/null 2>&1
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  wineserver -k 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
}
trap cleanup EXIT

start_xvfb || { echo "FAIL Xvfb did not start"; exit 1; }
prefix_with_desktop || { echo "FAIL the Wine prefix or its desktop"; exit 1; }

ok() { echo "ok   $1"; }
# The pids of this prefix's processes whose command line matches PATTERN (pgrep -f): tests
# that run side by side each have a prefix of their own, and touch only their own processes.
own_pids() {  # own_pids PATTERN
  for pid in $(pgrep -f "$1"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
}
bad() { echo "FAIL $1"; fail=1; }
shot() { import -window root "$state/shots/$1.png" 2>/dev/null || bad "screenshot $1"; }

expect_text() {  # expect_text NAME ID TEXT
  if [ "$(control "$2" text)" = "$3" ]; then ok "$1"; else bad "$1: $(control "$2")"; fi
}
expect_enabled() {  # expect_enabled NAME ID true|false
  if [ "$(control "$2" enabled)" = "$3" ]; then ok "$1"; else bad "$1: $(control "$2")"; fi
}

staging_dir() { echo "$WINEPREFIX/drive_c/Program Files/Windows Service/XV418newversion"; }

# Starts flotilla.exe (with ENV, such as a locale) under a fresh wineserver, after the shell
# command BEFORE when given, and waits for its window; false when it did not come up.
start_program() {  # start_program NAME ENV [BEFORE]
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  # The program keeps its NV backups, their archive and the pending marks in its own
  # directory: each test runs a copy of its own, so tests side by side never share them.
  mkdir -p "$state/bin"
  cp "$exe" "$state/bin/flotilla.exe" || { bad "$1: the program could not be copied"; return 1; }
  # What must run before the program, under the wineserver the program will find.
  [ -n "${3:-}" ] && $3
  # shellcheck disable=SC2086
  env $2 "$tools/wine-run" "$state/bin/flotilla.exe" >"$state/$1.out" 2>&1 &
  app=$!
  wait_for "$IDC_UPDATE" class Button 120 || { bad "$1: the window did not come up"; return 1; }
  ok "$1: the window is up"
}

# Waits for the program to end after WHAT; false when it did not end. Its exit code must be 0.
expect_program_end() {  # expect_program_end NAME WHAT
  n=0
  while [ $n -lt 60 ] && kill -0 $app 2>/dev/null; do sleep 0.5; n=$((n + 1)); done
  if kill -0 $app 2>/dev/null; then bad "$1: the program did not end after $2"; return 1; fi
  wait $app
  rc=$?
  app=
  if [ $rc = 0 ]; then ok "$1: ended with exit code 0 after $2"; else bad "$1: exit code $rc after $2"; fi
}

# The stick's NV items as it keeps them in STATE_DIR (the last line of an item wins), item 22
# left out: the update writes it back with the bytes the new firmware owns cleared.
nv_items() { awk '$1 != 22 { value[$1] = $2 } END { for (id in value) print id, value[id] }' \
  "$1/nv-items.txt" | sort -n; }
