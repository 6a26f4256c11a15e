#!/bin/sh
# Faults during an update, end to end: flotilla.exe under Wine on an Xvfb display, a stick-sim
# with a fault plan, the window driven and read with flotilla-probe. Each case checks the
# window's final state, its message box, the action log and, for an update that succeeds, the
# flash and the NV items. The stick keeps its NV items in its file system, as a real one does,
# so an update that lost them could not pass for a good one.
# CASE runs only the case of that name, so the cases can run side by side, each in a STATE_DIR
# (and so a prefix and a display) of its own; without it every case runs.
#   fault_wine_test.sh STATE_DIR STICK_SIM FLOTILLA_EXE PROBE_EXE TOOLS_DIR MANIFEST [CASE]
state=$1
sim=$2
exe=$3
probe_exe=$4
tools=$5
manifest=$6
only=${7:-}
case $only in
  ""|downloader-stall|restore-refused|vanish-while-programming|pending-backup|download-mode) ;;
  *) echo "FAIL unknown case: $only"; exit 2 ;;
esac
caption="XV300 Skylarke Updater"
at_com=25
diag_com=26

. "$(dirname "$0")/wine_window_lib.sh"
# The action logs go below the program's working directory: this test's own.
cd "$state" || exit 1

# Waits until the window shows the success box or its status shows TEXT, for at most TRIES
# half seconds; false on neither.
wait_for_end() {  # wait_for_end TEXT TRIES
  n=0
  while [ $n -lt "$2" ]; do
    read_window
    success_box_shown && return 0
    [ "$(control "$IDC_STATUS" text)" = "$1" ] && return 0
    sleep 0.5
    n=$((n + 1))
  done
  return 1
}

# The last line of line 1's action log, without its CR; empty without a log.
last_log_line() {
  log=$(ls Logs/ActionLog1_*.txt 2>/dev/null | head -1)
  [ -n "$log" ] && tr -d '\r' <"$log" | tail -1
}

# One update with the fault plan RULE: NAME RULE END, where END is "success" or the final
# status text, and BOX the failure box's text ("" for none).
run_case() {  # run_case NAME RULE END BOX
  name=$1 rule=$2 end=$3 box=$4
  [ -z "$only" ] || [ "$only" = "$name" ] || return 0
  dir="$state/$name"
  rm -rf "$dir" Logs
  mkdir -p "$dir/stick"
  printf '{"rules": [%s]}\n' "$rule" >"$dir/faults.json"
  start_program "$name" LC_ALL=C.UTF-8 || return
  "$tools/sim-ctl" start "$dir/sim" "$sim" --wine-prefix "$WINEPREFIX" --at-com $at_com \
    --diag-com $diag_com --state "$dir/stick" --programmer "$(embedded armprg.bin)" \
    --efs-holds-nv yes --faults "$dir/faults.json" >/dev/null || { bad "$name: stick-sim did not start"; return; }
  nv_items "$dir/stick" >"$dir/nv-before.txt"
  wait_for "$IDC_UPDATE" enabled true 120 || { bad "$name: UPDATE stayed off"; return; }
  probe click "$caption" "$IDC_UPDATE" >/dev/null || bad "$name: UPDATE could not be clicked"
  # A full update takes about a minute and a half; the slowest failure here a few minutes.
  wait_for_end "$end" 1500 || bad "$name: neither the success box nor \"$end\""
  shot "$name"
  if [ "$end" = success ]; then
    if success_box_shown; then ok "$name: the success box"; else bad "$name: no success box"; fi
    probe answer "$caption" ok >/dev/null
    expect_program_end "$name" "the success box"
    differ=$(flash_differences "$dir/stick")
    if [ -z "$differ" ]; then ok "$name: the flash holds the embedded images"; else bad "$name: flash differs:$differ"; fi
    if nv_items "$dir/stick" | cmp -s - "$dir/nv-before.txt"; then ok "$name: the NV items are as they were"; else bad "$name: the NV items changed"; fi
  else
    expect_text "$name: the final status" "$IDC_STATUS" "$end"
    if success_box_shown; then bad "$name: a success box after a failure"; fi
    if [ -n "$box" ]; then
      box_shown Error "$box" || wait_for_box Error "$box" 20
      if box_shown Error "$box"; then ok "$name: the failure box"; else bad "$name: no failure box"; fi
      probe answer "$caption" ok >/dev/null
    elif box_shown Error ""; then
      bad "$name: a failure box where none belongs"
    fi
    # A log line is the time, then "——" and the text.
    case "$(last_log_line)" in
      *"——$end") ok "$name: the action log ends with the final text" ;;
      *) bad "$name: the action log ends with \"$(last_log_line)\"" ;;
    esac
    # The line is handed back: its progress at 0 % and closing asks nothing.
    if wait_for "$IDC_PERCENT" text "0%" 120; then ok "$name: the line handed back"; else bad "$name: the line stayed busy"; fi
    # The resumed watch shows the stick again and enables UPDATE, but leaves the failure in
    # the status line: the outcome's icon is not shown in this form.
    if wait_for "$IDC_UPDATE" enabled true 120; then ok "$name: the watch shows the stick again"; else bad "$name: UPDATE stayed off after the failure"; fi
    expect_text "$name: the final status outlasts the watch" "$IDC_STATUS" "$end"
    probe close "$caption" >/dev/null
    expect_program_end "$name" "the close"
  fi
  app=
  "$tools/sim-ctl" stop "$dir/sim"
}

# The boot downloader loses every request for 5 s from its first parameters request on: the
# requests are sent again, and the update ends as a good one.
run_case downloader-stall \
  '{"mode": "downloader", "code": "0x06", "nth": 1, "action": "stall", "stall_ms": 5000}' success ""

# Every NV write of the restore is refused ("NVM full"): the flash holds the new images, the
# items stay in the line's backup file, and the update says so instead of succeeding.
run_case restore-refused \
  '{"code": "0x27", "action": "nv_status", "nv_status": 3}' "Restore NV fail!" ""

# The stick re-enumerates unasked in the middle of the application image: it comes back in
# its firmware, half-written; the passes find no programmer and the update fails.
run_case vanish-while-programming \
  '{"code": "0x07", "nth": 40, "action": "vanish"}' \
  "Download fail, please check the log file to get fail information!" \
  "Download failure, Please download again!"

# The IMEI's write refused in every restore: the stick is left without its IMEI, the last item
# of the restore. Plugged in again without the fault, UPDATE asks whether it is the stick of the
# line's pending backup, naming that backup's IMEI; Yes, and the update brings its items back.
pending_case() {
  name=pending-backup imei=353612000000011
  [ -z "$only" ] || [ "$only" = "$name" ] || return 0
  dir="$state/$name"
  rm -rf "$dir" Logs
  mkdir -p "$dir/stick"
  printf '{"rules": [{"code": "0x27", "nv_item": 550, "action": "nv_status", "nv_status": 3}]}\n' >"$dir/faults.json"
  start_program "$name" LC_ALL=C.UTF-8 || return
  stick() {  # stick [stick-sim options]: the same stick, plugged in again
    "$tools/sim-ctl" start "$dir/sim" "$sim" --wine-prefix "$WINEPREFIX" --at-com $at_com \
      --diag-com $diag_com --state "$dir/stick" --programmer "$(embedded armprg.bin)" \
      --efs-holds-nv yes --imei $imei "$@" >/dev/null
  }
  stick --faults "$dir/faults.json" || { bad "$name: stick-sim did not start"; return; }
  nv_items "$dir/stick" >"$dir/nv-before.txt"
  wait_for "$IDC_UPDATE" enabled true 120 || { bad "$name: UPDATE stayed off"; return; }
  probe click "$caption" "$IDC_UPDATE" >/dev/null
  wait_for_end "Restore NV fail!" 1500 || { bad "$name: the first update did not end with \"Restore NV fail!\""; return; }
  wait_for "$IDC_UPDATE" enabled true 120 || { bad "$name: UPDATE stayed off after the failure"; return; }
  "$tools/sim-ctl" stop "$dir/sim"
  stick || { bad "$name: stick-sim did not start again"; return; }
  # The window's watch has reached the stick plugged in again once the stick answered it.
  n=0
  until grep -q '^[0-9]* diag d2h ' "$dir/sim/capture.txt" 2>/dev/null || [ $n -ge 120 ]; do sleep 0.5; n=$((n + 1)); done
  wait_for "$IDC_UPDATE" enabled true 120 || { bad "$name: UPDATE stayed off with the stick back"; return; }
  probe click "$caption" "$IDC_UPDATE" >/dev/null
  # The question comes once the stick's items are read, a couple of minutes in.
  n=0
  until box_with "" "the stick with IMEI $imei" || [ $n -ge 900 ]; do sleep 0.5; read_window; n=$((n + 1)); done
  shot "$name-question"
  if box_with "" "the stick with IMEI $imei"; then ok "$name: the window asks about the pending backup of IMEI $imei"; else bad "$name: no question about the pending backup"; return; fi
  probe answer "$caption" yes >/dev/null || bad "$name: the question could not be answered"
  wait_for_end "The update was successful." 1500 || bad "$name: the second update did not succeed"
  shot "$name"
  if success_box_shown; then ok "$name: the success box"; else bad "$name: no success box"; fi
  probe answer "$caption" ok >/dev/null
  expect_program_end "$name" "the success box"
  if nv_items "$dir/stick" | cmp -s - "$dir/nv-before.txt"; then ok "$name: the NV items are back as they were"; else bad "$name: the NV items differ from before the first update"; fi
  "$tools/sim-ctl" stop "$dir/sim"
}
pending_case

# The cable is pulled in the middle of the application image and the program is killed with
# it. Plugged in again the stick starts in its boot downloader, its flash half-written. The
# program started again shows it in its download mode (in German and in English), and UPDATE
# finishes the update with the stick's own NV items, taken from the backup the cut update kept.
download_mode_case() {
  name=download-mode imei=353612000000029
  [ -z "$only" ] || [ "$only" = "$name" ] || return 0
  dir="$state/$name"
  rm -rf "$dir" Logs
  mkdir -p "$dir/stick"
  printf '{"rules": [{"mode": "stream", "code": 7, "nth": 40, "action": "power_off"}]}\n' >"$dir/faults.json"
  start_program "$name" LC_ALL=C.UTF-8 || return
  "$tools/sim-ctl" start "$dir/sim" "$sim" --wine-prefix "$WINEPREFIX" --at-com $at_com \
    --diag-com $diag_com --state "$dir/stick" --programmer "$(embedded armprg.bin)" \
    --efs-holds-nv yes --imei $imei --faults "$dir/faults.json" >/dev/null || { bad "$name: stick-sim did not start"; return; }
  nv_items "$dir/stick" >"$dir/nv-before.txt"
  wait_for "$IDC_UPDATE" enabled true 120 || { bad "$name: UPDATE stayed off"; return; }
  probe click "$caption" "$IDC_UPDATE" >/dev/null || bad "$name: UPDATE could not be clicked"
  n=0
  until [ -e "$dir/stick/power-cut" ] || [ $n -ge 900 ]; do sleep 0.5; n=$((n + 1)); done
  if [ -e "$dir/stick/power-cut" ]; then ok "$name: the cable is pulled in the middle of the images"; else bad "$name: the fault never cut the stick"; return; fi
  # The program dies with it, as one ended from the task manager does.
  wineserver -k 2>/dev/null
  app=
  ready=$("$tools/sim-ctl" power-on "$dir/sim") || { bad "$name: stick-sim did not power on"; return; }
  case "$ready" in
    *"mode=boot downloader"*) ok "$name: the stick starts in its boot downloader" ;;
    *) bad "$name: the stick powered on as: $ready"; return ;;
  esac
  # In German the window names the download mode in German; closed with no line running.
  start_program "$name-de" "$german_env" || return
  if wait_for "$IDC_STATUS" text "$download_mode_de" 240; then ok "$name: the German window shows the download mode"; else bad "$name: no German download-mode status: $(control "$IDC_STATUS")"; fi
  expect_enabled "$name: UPDATE on for a stick in its download mode (German)" "$IDC_UPDATE" true
  shot "$name-de"
  probe close "$caption" >/dev/null
  expect_program_end "$name-de" "the close"
  start_program "$name" LC_ALL=C.UTF-8 || return
  if wait_for "$IDC_STATUS" text "$download_mode_en" 240; then ok "$name: the window shows the download mode"; else bad "$name: no download-mode status: $(control "$IDC_STATUS")"; fi
  wait_for "$IDC_UPDATE" enabled true 120 || { bad "$name: UPDATE stayed off for a stick in its download mode"; return; }
  shot "$name"
  probe click "$caption" "$IDC_UPDATE" >/dev/null || bad "$name: UPDATE could not be clicked"
  # The new file system holds no IMEI: the window asks whether this is the stick of the cut
  # update's pending backup, naming its IMEI. Yes brings its items back.
  n=0
  until box_with "" "the stick with IMEI $imei" || success_box_shown || [ $n -ge 900 ]; do sleep 0.5; read_window; n=$((n + 1)); done
  shot "$name-question"
  if box_with "" "the stick with IMEI $imei"; then
    ok "$name: the window asks about the pending backup of IMEI $imei"
    probe answer "$caption" yes >/dev/null || bad "$name: the question could not be answered"
  fi
  wait_for_end "The update was successful." 1500 || bad "$name: the update was not finished"
  shot "$name-finished"
  if success_box_shown; then ok "$name: the success box"; else bad "$name: no success box"; fi
  probe answer "$caption" ok >/dev/null
  expect_program_end "$name" "the success box"
  differ=$(flash_differences "$dir/stick")
  if [ -z "$differ" ]; then ok "$name: the flash holds the embedded images"; else bad "$name: flash differs:$differ"; fi
  if nv_items "$dir/stick" | cmp -s - "$dir/nv-before.txt"; then ok "$name: the NV items are back as they were"; else bad "$name: the NV items differ from before the cut"; fi
  "$tools/sim-ctl" stop "$dir/sim"
}
download_mode_en="The stick is in its download mode: an earlier update did not finish. Click UPDATE to finish it."
download_mode_de="Der Stick ist im Download-Modus: ein Update wurde nicht beendet. Mit UPDATE abschließen."
if [ -z "$only" ] || [ "$only" = download-mode ]; then
  german_env=$("$tools/locale-env" de_DE "$state/locale") || { bad "the de_DE locale"; }
  download_mode_case
fi

[ $fail = 0 ] && echo "faults during an update under Wine${only:+ ($only)}: all checks passed (screenshots in $state/shots)"
exit $fail
