# The window under Wine, as tools/run-main-job and the window tests (tests/windows/) drive it:
# the names of the window's messages and controls, an Xvfb display, the prefix's desktop,
# flotilla-probe and what it reads, and the embedded files. Sourced by a script that has set:
# tools (the tools/ directory), state (a directory of its own for the display's number, the
# probe's output and the window's JSON), caption, probe_exe (flotilla-probe.exe) and manifest
# (the embedded files' list). It exits 1 when a name below differs from the program's headers.

# The window messages another program sends (the Win32 values), and the program's own request.
WM_QUERYENDSESSION=17
WM_COMMAND=273
BN_CLICKED=0
WM_USER=1024
# kUninstallRequest in src/app/main_window.h: the port let go and the uninstaller started.
UNINSTALL_REQUEST=1025
# Line 0's controls, as src/app/form_ids.h numbers them.
IDC_STEPS_HEADING=1002
IDC_WARNING1=1006
IDC_CURRENT_FIRMWARE=1011
IDC_CURRENT_WINDOWS=1012
IDC_CURRENT_MAC=1013
IDC_NEW_FIRMWARE=1015
IDC_PORT=1019
IDC_STATUS=1020
IDC_PROGRESS_LABEL=1021
IDC_PERCENT=1022
IDC_PROGRESS=1023
IDC_UPDATE=1024

# The names above whose values the headers under SOURCE_DIR do not give, one a line; nothing
# when all agree.
window_names_differ() {  # window_names_differ SOURCE_DIR
  for name in IDC_STEPS_HEADING IDC_WARNING1 IDC_CURRENT_FIRMWARE IDC_CURRENT_WINDOWS \
              IDC_CURRENT_MAC IDC_NEW_FIRMWARE IDC_PORT IDC_STATUS IDC_PROGRESS_LABEL IDC_PERCENT \
              IDC_PROGRESS IDC_UPDATE; do
    eval "value=\$$name"
    grep -qx "#define $name $value" "$1/src/app/form_ids.h" ||
      echo "$name=$value, but src/app/form_ids.h has: $(grep "^#define $name " "$1/src/app/form_ids.h")"
  done
  grep -qx "constexpr UINT kUninstallRequest = WM_USER + $((UNINSTALL_REQUEST - WM_USER));" \
      "$1/src/app/main_window.h" ||
    echo "UNINSTALL_REQUEST=$UNINSTALL_REQUEST, but src/app/main_window.h has: $(grep 'kUninstallRequest =' "$1/src/app/main_window.h")"
}
names_differ=$(window_names_differ "$tools/..")
if [ -n "$names_differ" ]; then
  echo "FAIL the window's names in tools/lib/wine-window.sh differ from the program's headers:"
  echo "$names_differ"
  exit 1
fi

# Starts Xvfb on a free display of its own (its number in $state/display) and exports
# DISPLAY; sets xvfb to its pid. False when it did not come up within 10 s.
start_xvfb() {
  rm -f "$state/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$state/display" 2>"$state/xvfb.log" &
  xvfb=$!
  i=0
  while [ ! -s "$state/display" ]; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 $xvfb 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  export DISPLAY=":$(cat "$state/display")"
}

# The prefix in $WINEPREFIX, made when missing, with its programs in Wine's desktop, which
# draws the window's frame (Xvfb has no window manager).
prefix_with_desktop() {
  "$tools/wine-prefix" ensure >/dev/null && "$tools/wine-prefix" desktop 1024x768
}

# The probe, reading and driving the window: PROBE_COMMAND CAPTION [ARG...]. Prints what the
# probe printed, without its CRs; the probe's exit code.
probe() {
  "$tools/wine-run" "$probe_exe" "$@" >"$state/probe.out" 2>/dev/null
  probe_rc=$?
  tr -d '\r' <"$state/probe.out"
  return $probe_rc
}

# What the probe's JSON in FILE says, read as JSON, so that neither the order of its keys nor
# its spacing matters; false when FILE holds no JSON (the window was not found).
#   probe_json FILE control ID [KEY]   control ID, or its KEY alone (a string as it is, a
#                                      flag as true or false); false without that control or KEY
#   probe_json FILE box CAPTION TEXT   true when a box has the CAPTION and the TEXT; either ""
#                                      for any (the window's boxes, or the list of `boxes`)
#   probe_json FILE box-with CAPTION PART  true when a box has the CAPTION ("" for any) and
#                                      PART somewhere in its text
probe_json() {
  PYTHONUTF8=1 python3 -c '
import json, sys
path, what, args = sys.argv[1], sys.argv[2], sys.argv[3:]
try:
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
except (OSError, ValueError):
    sys.exit(1)
if what == "control":
    controls = doc.get("controls", []) if isinstance(doc, dict) else []
    for control in controls:
        if str(control.get("id")) != args[0]:
            continue
        if len(args) == 1:
            print(json.dumps(control, ensure_ascii=False))
            sys.exit(0)
        if args[1] not in control:
            sys.exit(1)
        value = control[args[1]]
        print(value if isinstance(value, str) else json.dumps(value))
        sys.exit(0)
    sys.exit(1)
boxes = doc if isinstance(doc, list) else doc.get("boxes", [])
caption, text = args
for box in boxes:
    if caption and box.get("caption") != caption:
        continue
    shown = box.get("text", "")
    if (what == "box" and (not text or shown == text)) or (what == "box-with" and text in shown):
        sys.exit(0)
sys.exit(1)
' "$@"
}

# The window as the probe reads it now, into $state/window.json; false without the window.
read_window() { probe list "$caption" >"$state/window.json"; }
# Control ID of the last read, or its KEY alone (see probe_json).
control() { probe_json "$state/window.json" control "$@"; }
# Whether the last read shows a box with CAPTION and TEXT ("" for any).
box_shown() { probe_json "$state/window.json" box "$1" "$2"; }
# Whether the last read shows a box with CAPTION ("" for any) and PART in its text.
box_with() { probe_json "$state/window.json" box-with "$1" "$2"; }
# Whether the last read shows the success box.
success_box_shown() { box_shown "$caption" "The update was successful."; }

# Reads the window until control ID's KEY is VALUE, at most TRIES times, half a second apart.
wait_for() {  # wait_for ID KEY VALUE TRIES
  n=0
  while [ $n -lt "$4" ]; do
    read_window
    [ "$(control "$1" "$2")" = "$3" ] && return 0
    sleep 0.5
    n=$((n + 1))
  done
  return 1
}

# Reads the window until the box with CAPTION and TEXT ("" for any) is up, at most TRIES
# times, half a second apart.
wait_for_box() {  # wait_for_box CAPTION TEXT TRIES
  n=0
  while [ $n -lt "$3" ]; do
    read_window
    box_shown "$1" "$2" && return 0
    sleep 0.5
    n=$((n + 1))
  done
  return 1
}

# Reads the window until the progress bar stands at PERCENT or beyond (the update got that
# far), at most TRIES times, half a second apart.
wait_for_progress() {  # wait_for_progress PERCENT TRIES
  n=0
  while [ $n -lt "$2" ]; do
    read_window
    position=$(control "$IDC_PROGRESS" position)
    [ -n "$position" ] && [ "$position" -ge "$1" ] && return 0
    sleep 0.5
    n=$((n + 1))
  done
  return 1
}

# The path of the embedded file NAME as the build took it.
embedded() { sed -n "s/^{[0-9]*, \"$1\", \"\\([^\"]*\\)\"},\$/\\1/p" "$manifest"; }

# The embedded images the flash that stick-sim keeps in STATE_DIR does not hold, each with a
# space before it; nothing when it holds them all.
flash_differences() {  # flash_differences STATE_DIR
  for pair in partition.bin:partition.mbn image-2.bin:qcsblhd_cfgdata.mbn image-3.bin:qcsbl.mbn \
              image-4.bin:oemsbl.mbn image-5.bin:amss.mbn image-10.bin:nandprgcombined.mbn \
              image-9.bin:efs.mbn; do
    cmp -s "$1/flash/${pair%%:*}" "$(embedded "${pair#*:}")" || printf ' %s' "${pair#*:}"
  done
}
