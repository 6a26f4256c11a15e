#!/bin/sh
# An update cut in the middle of the application image, over ptys: the cable is pulled (the
# stick-sim's power_off at a stream write) and flotilla-cli is ended with it, as a user who
# gives up does; the stick is powered on again in its boot downloader, and flotilla-cli update
# run again
# finishes the update: the version says the new firmware, the flash holds the images and
# every NV item is as before the first run.
#   finish_update_test.sh WORK STICK_SIM MKIMAGES CLI
work=$1 sim=$2 mkimages=$3 cli=$4
here=$(cd "$(dirname "$0")/../.." && pwd)
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
work=$(absolute "$work") sim=$(absolute "$sim") mkimages=$(absolute "$mkimages") cli=$(absolute "$cli")
imei=353612000000037
rm -rf "$work"
mkdir -p "$work/nv" "$work/stick"
cd "$work" || exit 1
"$mkimages" "$work/images" --version FINISH_FW_2.0 --amss-size 60000 --efs-size 30000 >/dev/null || exit 1
printf '{"rules": [{"mode": "stream", "code": 7, "nth": 40, "action": "power_off"}]}\n' >"$work/cut.json"

fail=0
ok() { echo "ok   $1"; }
bad() { echo "FAIL $1"; fail=1; }
trap '"$here/tools/sim-ctl" stop "$work/sim" 2>/dev/null' EXIT
nv_items() { awk '$1 != 22 { value[$1] = $2 } END { for (id in value) print id, value[id] }' \
  "$work/stick/nv-items.txt" | sort -n; }
update() {  # update LOG [options]: flotilla-cli update, its exit code
  log=$1
  shift
  "$cli" --diag "$work/diag" --at "$work/at" update "$work/images" --nv-dir "$work/nv" "$@" >"$work/$log.log" 2>&1
}
said() { tr -d '\r' <"$work/$1.log" | grep -qF "$2"; }

"$here/tools/sim-ctl" start "$work/sim" "$sim" --link-dir "$work" --state "$work/stick" \
  --programmer "$work/images/armprg.bin" --efs-holds-nv yes --imei $imei --reenum-ms 1000 \
  --faults "$work/cut.json" >/dev/null || exit 1
nv_items >"$work/nv-before.txt"
update first &
first=$!
n=0
until [ -e "$work/stick/power-cut" ] || [ $n -ge 600 ]; do sleep 0.5; n=$((n + 1)); done
if [ -e "$work/stick/power-cut" ]; then ok "the cable was pulled in the middle of the images"; else bad "the fault never cut the stick"; fi
kill $first 2>/dev/null
wait $first
if said first "The update was successful."; then bad "the cut update told a success"; else ok "the cut update tells no success"; fi
ready=$("$here/tools/sim-ctl" power-on "$work/sim") || bad "stick-sim did not power on"
case "$ready" in
  *"mode=boot downloader"*) ok "the stick powers on in its boot downloader" ;;
  *) bad "the stick powered on as: $ready" ;;
esac
"$cli" --diag "$work/diag" version >"$work/version.log" 2>&1
if said version "mode: boot downloader"; then ok "version tells the boot downloader"; else bad "version: $(cat "$work/version.log")"; fi
# Its new file system holds no IMEI: the pending backup of the cut update is its, as answered.
if update second --confirm-owner && said second "The update was successful."; then
  ok "update run again finishes the update"
else
  bad "the second update: $(tail -3 "$work/second.log")"
fi
if said second "finishing an earlier update"; then ok "update says it finishes an earlier update"; else bad "update did not say it finishes an earlier update"; fi
if nv_items | cmp -s - "$work/nv-before.txt"; then ok "every NV item is as before the cut"; else bad "the NV items differ from before the cut"; fi
# The update ends once the stick is back from its last reset: a version query right after it
# finds the new firmware.
if said second "the stick now runs FINISH_FW_2.0"; then ok "update ends with the stick running the new firmware"; else bad "update did not name the new version"; fi
"$cli" --diag "$work/diag" version >"$work/after.log" 2>&1
if said after "FINISH_FW_2.0"; then ok "the stick runs the new firmware"; else bad "the stick's version: $(head -2 "$work/after.log")"; fi

[ $fail = 0 ] && echo "an update cut mid-images, finished by flotilla-cli: all checks passed"
exit $fail
