#!/bin/sh
# Two sticks of one item 0 (the same ESN) and IMEIs of their own on one line, updated with
# flotilla-cli over ptys, one NV directory for both. Stick A's restore is refused, which leaves
# it without its items; stick B is updated in between; A, plugged in again, is asked about the
# line's pending backup: without --confirm-owner nothing is written to it, with it A gets its
# own items back. Neither stick ever holds the other's IMEI. Only A's IMEI, the last item of
# the restore, is refused, so A loses that alone and its later backups read quickly.
#   pending_backup_test.sh WORK STICK_SIM MKIMAGES CLI
work=$1 sim=$2 mkimages=$3 cli=$4
here=$(cd "$(dirname "$0")/../.." && pwd)
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
work=$(absolute "$work") sim=$(absolute "$sim") mkimages=$(absolute "$mkimages") cli=$(absolute "$cli")
imei_a=353612000000011
imei_b=353612000000029
rm -rf "$work"
mkdir -p "$work/nv" "$work/a" "$work/b"
cd "$work" || exit 1
"$mkimages" "$work/images" --version PENDING_FW_2.0 --amss-size 60000 --efs-size 30000 >/dev/null || exit 1
printf '{"rules": [{"code": "0x27", "nv_item": 550, "action": "nv_status", "nv_status": 3}]}\n' >"$work/refused.json"

fail=0
ok() { echo "ok   $1"; }
bad() { echo "FAIL $1"; fail=1; }
# stick NAME IMEI [stick-sim options]: the stick plugged in, keeping its items in its own state.
stick() {
  name=$1 imei=$2
  shift 2
  "$here/tools/sim-ctl" start "$work/$name/sim" "$sim" --link-dir "$work/$name" --state "$work/$name" \
    --programmer "$work/images/armprg.bin" --efs-holds-nv yes --imei "$imei" --reenum-ms 1000 "$@" >/dev/null
}
unplug() { "$here/tools/sim-ctl" stop "$work/$1/sim"; }
trap 'unplug a 2>/dev/null; unplug b 2>/dev/null' EXIT
# The stick's NV items as it keeps them (the last line of an item wins), item 22 left out.
nv_items() { awk '$1 != 22 { value[$1] = $2 } END { for (id in value) print id, value[id] }' \
  "$work/$1/nv-items.txt" | sort -n; }
# update NAME LOG [options]: flotilla-cli update on the stick NAME, its exit code.
update() {
  name=$1 log=$2
  shift 2
  "$cli" --diag "$work/$name/diag" --at "$work/$name/at" update "$work/images" --nv-dir "$work/nv" "$@" \
    >"$work/$log.log" 2>&1
}
said() { tr -d '\r' <"$work/$1.log" | grep -qF "$2"; }
# The IMEI item as the stick keeps it: its 18 first hex digits.
imei_item() { awk '$1 == 550 { value = $2 } END { print substr(value, 1, 18) }' "$work/$1/nv-items.txt"; }

stick a $imei_a --faults "$work/refused.json" || exit 1
nv_items a >"$work/a-before.txt"
imei_item a >"$work/a-imei.txt"
update a first && bad "A's update with its IMEI's restore write refused exited 0"
if said first "Restore NV fail!" && ! said first "The update was successful."; then
  ok "A's update ends with \"Restore NV fail!\""
else
  bad "A's update did not end with \"Restore NV fail!\""
fi
unplug a

stick b $imei_b || exit 1
nv_items b >"$work/b-before.txt"
if update b second && said second "The update was successful." && ! said second "no IMEI"; then
  ok "B is updated without a question"
else
  bad "B's update"
fi
if nv_items b | cmp -s - "$work/b-before.txt"; then ok "B's items are its own, as they were"; else bad "B's items changed"; fi
unplug b

stick a $imei_a || exit 1
nv_items a >"$work/a-wiped.txt"
flash_sums() { cat "$work/a/flash/"* 2>/dev/null | cksum; }
flash_before=$(flash_sums)
update a third && bad "A's update without --confirm-owner exited 0"
if said third "IMEI $imei_a" && said third "No (--confirm-owner answers Yes)"; then
  ok "A, without its IMEI, is asked about the pending backup of IMEI $imei_a"
else
  bad "A was not asked about its pending backup"
fi
if nv_items a | cmp -s - "$work/a-wiped.txt" && [ "$(flash_sums)" = "$flash_before" ]; then
  ok "without --confirm-owner nothing is written to A"
else
  bad "A changed although the question was answered No"
fi
if update a fourth --confirm-owner && said fourth "The update was successful."; then
  ok "with --confirm-owner A's update succeeds"
else
  bad "A's update with --confirm-owner"
fi
if nv_items a | cmp -s - "$work/a-before.txt"; then ok "A's items are back as they were"; else bad "A's items differ from before"; fi
if [ "$(imei_item a)" = "$(cat "$work/a-imei.txt")" ]; then ok "A holds its own IMEI"; else bad "A holds another IMEI"; fi
unplug a

[ $fail = 0 ] && echo "two sticks on one line: all checks passed"
exit $fail
