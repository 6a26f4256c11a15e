#!/bin/sh
# Every tool names the file or port it cannot use and the cause, once, with a non-zero exit (2
# for bad usage), and a command that talks to a stick says so before it sends the stick a byte.
# One table of cases, run against a stick-sim of the script's own; the stick's capture (one line
# per chunk, "h2d" for the host's) shows whether a case sent it anything.
#   tool_errors_test.sh BIN_DIR SIM_CTL WORK_DIR
bin=$1 simctl=$2 work=$3
cli="$bin/flotilla-cli" sim="$bin/stick-sim" bench="$bin/flotilla-bench"
fail=0
rm -rf "$work"
mkdir -p "$work/dir"
: >"$work/empty"
printf 'not a port\n' >"$work/file"

cleanup() {
  "$simctl" stop "$work/stick" >/dev/null 2>&1
  "$simctl" stop "$work/other" >/dev/null 2>&1
}
trap cleanup EXIT
"$simctl" start "$work/stick" "$sim" --link-dir "$work/stick" --state "$work/stick" >/dev/null || exit 1
diag="$work/stick/diag" at="$work/stick/at"
sent() { grep -c ' h2d ' "$work/stick/capture.txt"; }

# A whole backup and a short one, for the NV cases.
"$cli" --diag "$diag" nv-backup "$work/whole.nvm" >/dev/null 2>&1 || { echo "FAIL nv-backup"; exit 1; }
head -c 1000 "$work/whole.nvm" >"$work/short.nvm"

# EXIT|PATTERN|COMMAND: the command exits EXIT, exactly one line of its output matches PATTERN
# (a regular expression), no line is an empty status, and the stick got nothing.
while IFS='|' read -r want pattern command; do
  [ -n "$command" ] || continue
  before=$(sent)
  # shellcheck disable=SC2086
  out=$(timeout 120 $command 2>&1 </dev/null)
  rc=$?
  after=$(sent)
  said=$(printf '%s\n' "$out" | grep -c -- "$pattern")
  if [ $rc -ne "$want" ] || [ "$said" -ne 1 ] || [ "$after" != "$before" ] ||
     printf '%s\n' "$out" | grep -q '^line 1: $'; then
    echo "FAIL $command"
    echo "    exit $rc (want $want); \"$pattern\" said $said times (want 1); $((after - before)) chunks sent to the stick"
    printf '%s\n' "$out" | head -8 | sed 's/^/    /'
    fail=1
  else
    echo "ok   $command"
  fi
done <<EOF
1|^cannot open the diagnostics port $work/none: No such file or directory\$|$cli --diag $work/none version
1|^cannot open the diagnostics port $work/dir: Is a directory\$|$cli --diag $work/dir version
1|^cannot open the diagnostics port $work/empty: an empty regular file, not a serial port\$|$cli --diag $work/empty esn
1|^cannot open the diagnostics port /dev/null: a device that is not a serial port (|$cli --diag /dev/null version
1|^cannot open the AT port $work/file: a regular file, not a serial port\$|$cli --at $work/file at AT+GMR
1|^cannot open the AT port $work/dir: Is a directory\$|$cli --at $work/dir switch-diag
1|^upload-programmer: $work/none/armprg.bin does not exist; nothing was sent to the stick\$|$cli --diag $diag upload-programmer $work/none/armprg.bin
1|^upload-programmer: $work/dir is a directory; nothing was sent to the stick\$|$cli --diag $diag upload-programmer $work/dir
1|^upload-programmer: $work/empty is empty; nothing was sent to the stick\$|$cli --diag $diag upload-programmer $work/empty
1|^nv-restore: $work/dir is a directory; nothing was sent to the stick\$|$cli --diag $diag nv-restore $work/dir
1|NVM file for backup NV doesn't exist or destroyed|$cli --diag $diag nv-restore $work/short.nvm
1|^nv-restore: the --amss file $work/none.mbn does not exist; nothing was sent to the stick\$|$cli --diag $diag nv-restore $work/whole.nvm --amss $work/none.mbn
1|^nv-backup: $work/dir is a directory; FILE names the backup file to write; nothing was read from the stick\$|$cli --diag $diag nv-backup $work/dir
1|^nv-backup: $work/file is not a directory; nothing was read from the stick\$|$cli --diag $diag nv-backup $work/file/backup.nvm
1|^nv-backup: the --amss file $work/dir is a directory; nothing was read from the stick\$|$cli --diag $diag nv-backup $work/new.nvm --amss $work/dir
1|^download-check: $work/dir is a directory; nothing was sent to the stick\$|$cli --diag $diag download-check $work/dir
1|^version-record: $work/dir is a directory\$|$cli version-record $work/dir
1|^update: the default NV file $work/dir is a directory; nothing was sent to the stick\$|$cli --diag $diag update $work --nv-dir $work --nv-mode 3 --default-nv $work/dir
1|^update: $work/file is not a directory (|$cli --diag $diag update $work --nv-dir $work/file
2|^flotilla-cli: switch-diag needs --at PORT, the AT port\$|$cli switch-diag
2|^flotilla-cli: at needs --at PORT, the AT port\$|$cli --diag $diag at AT+GMR
2|^flotilla-cli: version needs --diag PORT, the diagnostics port\$|$cli --at $at version
2|^flotilla-cli: upload-programmer needs --diag PORT, the diagnostics port\$|$cli upload-programmer $work/none/armprg.bin
2|^stick-sim: bad value for --programmer: $work/dir (it is a directory)\$|$sim --link-dir $work/other --programmer $work/dir
2|^stick-sim: bad value for --programmer: $work/none (No such file or directory)\$|$sim --link-dir $work/other --programmer $work/none
2|^stick-sim: bad value for --programmer: $work/empty (it is empty)\$|$sim --link-dir $work/other --programmer $work/empty
2|^stick-sim: bad value for --faults: $work/dir (the fault plan $work/dir is a directory)\$|$sim --link-dir $work/other --faults $work/dir
2|^stick-sim: bad value for --programmer: $work/dir (it is a directory)\$|$simctl start $work/other $sim --link-dir $work/other --programmer $work/dir
1|cannot open capture /\$|$simctl start $work/other $sim --link-dir $work/other --capture /
2|^flotilla-bench: --bytes-per-second must be from 1 to 100000000 bytes per second\$|$bench --bytes-per-second 0
2|^flotilla-bench: --latency-ms must be from 0 to 60000 ms\$|$bench --latency-ms 60001
2|^flotilla-bench: --bytes-per-second needs a number\$|$bench --bytes-per-second -1
EOF

# The stick still runs its firmware: nothing above reached it.
if "$cli" --diag "$diag" version 2>&1 | grep -q '^version: [^N]'; then
  echo "ok   the stick still runs its firmware"
else
  echo "FAIL the stick no longer answers its version"
  fail=1
fi

[ $fail = 0 ] && echo "every error named its file or port and the cause"
exit $fail
