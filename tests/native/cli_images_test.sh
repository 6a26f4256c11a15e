#!/bin/sh
# flotilla-cli check-images and version-record against a generated image set, and the checks
# that the commands which touch a stick make of their inputs first, against a stick-sim of
# their own: a bad input fails naming its cause, and the stick gets not one byte.
#   cli_images_test.sh FLOTILLA_CLI FLOTILLA_MKIMAGES WORK_DIR STICK_SIM SIM_CTL
cli=$1
mkimages=$2
work=$3
sim=$4
simctl=$5
fail=0
check() {  # check NAME WANT_RC PATTERN -- command...
  name=$1 want=$2 pattern=$3
  shift 4
  out=$("$cli" "$@" 2>&1)
  rc=$?
  if { [ "$want" = 0 ] && [ $rc -ne 0 ]; } || { [ "$want" != 0 ] && [ $rc -eq 0 ]; } ||
     ! printf '%s\n' "$out" | grep -q -- "$pattern"; then
    echo "FAIL $name (exit $rc):"
    printf '%s\n' "$out"
    fail=1
  else
    echo "ok   $name"
  fi
}
fresh_set() {
  rm -rf "$work/set"
  "$mkimages" "$work/set" --amss-size 300000 --version CLI_TEST_V2.0 >/dev/null || exit 1
}
box='^Download  fail, please check if   the config file is exist!$'

fresh_set
check "complete set" 0 '^image set complete: ' -- check-images "$work/set"
# The record lies beyond the scan's first 64 KiB block.
check "version record" 0 '^version record: CLI_TEST_V2.0$' -- version-record "$work/set/amss.mbn"
check "no record in the file" 1 '^no version record in ' -- version-record "$work/set/NVApp.ini"
check "no such file" 1 '^line 1: open file fail$' -- version-record "$work/set/missing.mbn"

rm "$work/set/partition.mbn"
check "partition table missing" 1 "^Line1: can't open partition.mbn!\$" -- check-images "$work/set"
check "partition table missing, box" 1 "$box" -- check-images "$work/set"
printf 'x' > "$work/set/partition.mbn"
check "partition table of 1 byte" 1 '^Line1: Open wrong partition.mbn! $' -- check-images "$work/set"
for file in qcsblhd_cfgdata.mbn qcsbl.mbn oemsblhd.mbn oemsbl.mbn amsshd.mbn amss.mbn; do
  fresh_set
  rm "$work/set/$file"
  check "$file missing" 1 "$box" -- check-images "$work/set"
  : > "$work/set/$file"
  check "$file empty" 1 "$box" -- check-images "$work/set"
done
# Every other file an update reads is checked as well, before anything is sent to a stick,
# and the refusal names it.
for file in efs.mbn armprg.bin nandprghd.mbn nandprgcombined.mbn; do
  fresh_set
  rm "$work/set/$file"
  check "$file missing" 1 "$box" -- check-images "$work/set"
  check "$file missing, named" 1 "^missing or empty: .*$file\$" -- check-images "$work/set"
  : > "$work/set/$file"
  check "$file empty, named" 1 "^missing or empty: .*$file\$" -- check-images "$work/set"
done

# The commands that touch a stick check everything they will read before they send it a byte.
# The stick's capture (one line per chunk, "h2d" for the host's) shows whether they did.
cleanup() {
  "$simctl" stop "$work/stick" >/dev/null 2>&1
  "$simctl" stop "$work/silent" >/dev/null 2>&1
}
trap cleanup EXIT
"$simctl" start "$work/stick" "$sim" --link-dir "$work/stick" --state "$work/stick" >/dev/null || exit 1
diag="$work/stick/diag"
sent() { grep -c ' h2d ' "$1/capture.txt"; }
refused() {  # refused NAME PATTERN -- command...: fails, says PATTERN, sends the stick nothing
  name=$1 pattern=$2
  shift 3
  before=$(sent "$work/stick")
  out=$("$cli" --diag "$diag" "$@" 2>&1)
  rc=$?
  after=$(sent "$work/stick")
  if [ $rc -eq 0 ] || ! printf '%s\n' "$out" | grep -q -- "$pattern" || [ "$after" != "$before" ]; then
    echo "FAIL $name (exit $rc, $((after - before)) chunks sent to the stick):"
    printf '%s\n' "$out" | grep -v '^progress' | head -20
    fail=1
  else
    echo "ok   $name"
  fi
}

# A whole backup of the stick (the only command here meant to talk to it), and backup files
# broken in each way the restore would refuse.
fresh_set
"$cli" --diag "$diag" nv-backup "$work/whole.nvm" >/dev/null 2>&1 || { echo "FAIL nv-backup"; exit 1; }
head -c 152999 "$work/whole.nvm" >"$work/short.nvm"
{ cat "$work/whole.nvm"; printf 'x'; } >"$work/long.nvm"
cp "$work/whole.nvm" "$work/order.nvm"   # item 22, the second record, made 23
printf '\027' | dd of="$work/order.nvm" bs=1 seek=136 conv=notrunc 2>/dev/null
cp "$work/whole.nvm" "$work/noend.nvm"   # the terminator 10000 after the 646 items zeroed
printf '\0\0' | dd of="$work/noend.nvm" bs=1 seek=$((646 * 136)) conv=notrunc 2>/dev/null
not_whole='is not a whole NV backup file'
nothing='; nothing was sent to the stick$'

# The image set: update-path reads every file, armprg.bin included; program all but armprg.bin,
# which the boot downloader took before; update every one.
refused "update-path, no such directory" \
  "^update-path: the image set is incomplete: $work/none/partition.mbn does not exist$nothing" \
  -- update-path "$work/none"
for file in partition.mbn qcsblhd_cfgdata.mbn qcsbl.mbn oemsblhd.mbn oemsbl.mbn amsshd.mbn amss.mbn \
  efs.mbn armprg.bin nandprghd.mbn nandprgcombined.mbn; do
  fresh_set
  rm "$work/set/$file"
  refused "update-path, $file missing" \
    "^update-path: the image set is incomplete: $work/set/$file does not exist$nothing" -- update-path "$work/set"
  if [ $file != armprg.bin ]; then
    refused "program, $file missing" \
      "^program: the image set is incomplete: $work/set/$file does not exist$nothing" -- program "$work/set"
  fi
  : >"$work/set/$file"
  refused "update-path, $file empty" \
    "^update-path: the image set is incomplete: $work/set/$file is empty$nothing" -- update-path "$work/set"
  refused "update, $file empty" \
    "^update: the image set is incomplete: $work/set/$file is empty$nothing" -- update "$work/set" --nv-dir "$work"
done
printf 'x' >"$work/set/efs.mbn"
refused "program, efs.mbn of 1 byte" \
  "^program: the image set is incomplete: $work/set/efs.mbn is shorter than 2 bytes$nothing" -- program "$work/set"
# A directory given relative to the current one is named in full.
cd "$work" || exit 1
refused "update-path, relative directory, efs.mbn of 1 byte" \
  "^update-path: the image set is incomplete: $work/set/efs.mbn is shorter than 2 bytes$nothing" -- update-path set
cd - >/dev/null || exit 1

# The default NV file of --nv-mode 3: given, there, and a whole backup file.
fresh_set
refused "update --nv-mode 3 without a default NV file" \
  "^update: --nv-mode 3 loads the default NV file, and no --default-nv FILE was given$nothing" \
  -- update "$work/set" --nv-dir "$work" --nv-mode 3
refused "update --nv-mode 3, default NV file missing" \
  "^update: the default NV file $work/none.nvm does not exist$nothing" \
  -- update "$work/set" --nv-dir "$work" --nv-mode 3 --default-nv "$work/none.nvm"
refused "update --nv-mode 3, default NV file of 152,999 bytes" \
  "^update: the default NV file $work/short.nvm $not_whole: it has 152999 bytes, a backup file has 153000$nothing" \
  -- update "$work/set" --nv-dir "$work" --nv-mode 3 --default-nv "$work/short.nvm"
refused "update --nv-mode 3, default NV file of 153,001 bytes" \
  "^update: the default NV file $work/long.nvm $not_whole: it has 153001 bytes" \
  -- update "$work/set" --nv-dir "$work" --nv-mode 3 --default-nv "$work/long.nvm"
refused "update --nv-mode 3, default NV file out of the table's order" \
  "^update: the default NV file $work/order.nvm $not_whole: its NV items are not in the table's order$nothing" \
  -- update "$work/set" --nv-dir "$work" --nv-mode 3 --default-nv "$work/order.nvm"
refused "update --nv-mode 3, default NV file without its end mark" \
  "^update: the default NV file $work/noend.nvm $not_whole: its list of NV items does not end with the end mark 10000$nothing" \
  -- update "$work/set" --nv-dir "$work" --nv-mode 3 --default-nv "$work/noend.nvm"
# Every mode keeps a copy of the stick's items in the NV directory.
for mode in 0 3; do
  refused "update --nv-mode $mode, no NV directory" \
    "^update: the directory $work/none does not exist (a copy of the stick's NV items is kept there" \
    -- update "$work/set" --nv-dir "$work/none" --nv-mode $mode --default-nv "$work/whole.nvm"
done

# nv-restore judges its file whole before it asks the stick anything.
refused "nv-restore, file missing" "^nv-restore: $work/none.nvm does not exist$nothing" \
  -- nv-restore "$work/none.nvm"
refused "nv-restore, file of 152,999 bytes" \
  "^nv-restore: $work/short.nvm $not_whole: it has 152999 bytes, a backup file has 153000 (NVM file for backup NV doesn't exist or destroyed)$nothing" \
  -- nv-restore "$work/short.nvm"
refused "nv-restore, file out of the table's order" "^nv-restore: $work/order.nvm $not_whole: its NV items are not in the table's order" \
  -- nv-restore "$work/order.nvm"
refused "nv-restore, file without its end mark" "^nv-restore: $work/noend.nvm $not_whole: its list of NV items does not end" \
  -- nv-restore "$work/noend.nvm"

out=$("$cli" --diag "$diag" version 2>&1)
if printf '%s\n' "$out" | grep -q '^version: ' && ! printf '%s\n' "$out" | grep -q '^version: NULL$'; then
  echo "ok   the stick still runs its firmware"
else
  echo "FAIL the stick no longer runs its firmware:"
  printf '%s\n' "$out"
  fail=1
fi
"$simctl" stop "$work/stick"

# A stick that answers nothing: the update says so, naming the port, after the version query
# alone (an SPC unlock, ESN and build-id queries, the AT$QCDMG probe, the version set) and
# before anything else; first each mode says where its NV backup goes.
echo '{"rules": [{"action": "ignore"}]}' >"$work/silent.json"
"$simctl" start "$work/silent" "$sim" --link-dir "$work/silent" --state "$work/silent" \
  --faults "$work/silent.json" >/dev/null || exit 1
for mode in 0 1 2 3; do
  case $mode in
    1|2) where="^update: the NV backup goes to Channel1.nvm in $work, and a copy is kept there under the stick's IMEI and the time\$" ;;
    0) where="^update: a copy of the stick's NV items is kept in $work under its IMEI and the time (this mode does not restore it)\$" ;;
    3) where="^update: a copy of the stick's NV items is kept in $work under its IMEI and the time (this mode does not restore it); the NV items are loaded from $work/whole.nvm\$" ;;
  esac
  seen=$(wc -l <"$work/silent/capture.txt")
  out=$("$cli" --diag "$work/silent/diag" update "$work/set" --nv-dir "$work" --nv-mode $mode \
    --default-nv "$work/whole.nvm" 2>&1)
  rc=$?
  # Every request the stick got, by its first byte; only those of the version query may be there,
  # and the two that ask whether a silent stick waits in a download mode (a frame opened by its
  # flag: the boot downloader's no-op 06, the flash programmer's hello 01), which change nothing.
  others=$(tail -n +$((seen + 1)) "$work/silent/capture.txt" |
    awk '$3 == "h2d" { print (substr($4, 1, 2) == "7e" ? "7e" substr($4, 3, 2) : substr($4, 1, 2)) }' |
    grep -v -e '^41$' -e '^01$' -e '^39$' -e '^7c$' -e '^7e06$' -e '^7e01$')
  if [ $rc -eq 0 ] || ! printf '%s\n' "$out" | grep -q "^update: the stick does not answer on $work/silent/diag (.*); nothing was started\$" ||
     printf '%s\n' "$out" | grep -q 'does not apply to your device' || ! printf '%s\n' "$out" | grep -q -- "$where" ||
     [ -n "$others" ]; then
    echo "FAIL update --nv-mode $mode against a silent stick (exit $rc; requests beyond the version query: $others):"
    printf '%s\n' "$out" | grep -v '^progress' | head -20
    fail=1
  else
    echo "ok   update --nv-mode $mode against a silent stick"
  fi
done

[ $fail = 0 ] && echo "flotilla-cli image set commands: all checks passed"
exit $fail
