#!/bin/sh
# The docs say what the tools do: every row of the exit-code table in docs/tools.md is run as
# written and must exit with its code and say its words; every tool's usage line is in the
# docs; every command and option flotilla-cli and stick-sim list in --help is on their pages;
# every AT command the stick answers is in docs/stick-sim.md's list, and each one listed is
# answered; and the fault matrix in docs/reliability.md is the one tools/fault-matrix prints.
#   docs_test.sh SOURCE_DIR BIN_DIR WORK_DIR [FAULT_MATRIX_TESTS_BINARY]
src=$1 bin=$2 work=$3 matrix=${4:-}
docs="$src/docs"
fail=0
failed() { echo "FAIL $*"; fail=1; }
rm -rf "$work"
mkdir -p "$work/run"

# Words with the whitespace of a Markdown line.
squeeze() { tr -s ' \t\n' '   ' | sed 's/^ //; s/ $//'; }
all_docs=$(cat "$docs"/*.md "$src/README.md" | squeeze)
in_docs() { case "$all_docs" in *"$1"*) return 0 ;; esac; return 1; }

# 1. The exit-code table: | `tool` | code | when | `example` | `words` |.
rows=$(sed -n '/^## Exit codes/,/^## /p' "$docs/tools.md" | grep '^| `')
[ -n "$rows" ] || failed "docs/tools.md has no exit-code table"
printf '%s\n' "$rows" | while IFS='|' read -r _ tool code _ example words _; do
  case $example in *'`'*) ;; *) continue ;; esac  # a row without an example
  example=$(printf '%s' "$example" | sed 's/^ *`//; s/` *$//')
  words=$(printf '%s' "$words" | sed 's/^ *`//; s/` *$//')
  code=$(printf '%s' "$code" | tr -d ' ')
  [ -n "$example" ] || continue
  # The tools of the build stand for their names, wherever they are named.
  command=""
  for word in $example; do
    case $word in
      flotilla-*|stick-sim) [ -x "$bin/$word" ] && word="$bin/$word" ;;
      tools/*) word="$src/$word" ;;
    esac
    command="$command $word"
  done
  # shellcheck disable=SC2086
  (cd "$work/run" && timeout 60 $command) >"$work/out" 2>"$work/err" </dev/null
  rc=$?
  if [ "$rc" != "$code" ]; then
    echo "FAIL $tool: \"$example\" exits $rc, the table says $code"; sed 's/^/    /' "$work/err" | head -5
    echo 1 >"$work/failed"
  elif ! cat "$work/out" "$work/err" | grep -qF -- "$words"; then
    echo "FAIL $tool: \"$example\" does not say \"$words\""; sed 's/^/    /' "$work/err" | head -5
    echo 1 >"$work/failed"
  else
    echo "ok   $example: exit $code, \"$words\""
  fi
  "$src/tools/sim-ctl" stop "$work/run/state" >/dev/null 2>&1
done
[ -f "$work/failed" ] && fail=1

# 2. Usage lines: the first line of each tool's --help (without "usage: " and a note in
# parentheses) is in the docs as written.
for tool in "$bin/flotilla-mkimages" "$bin/flotilla-frame" "$bin/flotilla-bench" "$bin/flotilla-watch-idle" \
  "$src/tools/sim-ctl" "$src/tools/fault-matrix" "$src/tools/run-fuzz" "$src/tools/locale-env" \
  "$src/tools/wine-run"; do
  line=$("$tool" --help | head -1 | sed 's/^usage: //; s/   (.*//' | squeeze)
  if in_docs "$line"; then echo "ok   usage of $(basename "$tool") in the docs"
  else failed "the usage \"$line\" of $(basename "$tool") is in no page of docs/"; fi
done

# 3. flotilla-cli's commands and options, stick-sim's options: each on its page.
cli_page=$(squeeze <"$docs/flotilla-cli.md")
commands=$("$bin/flotilla-cli" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF { print $1 }')
[ -n "$commands" ] || failed "flotilla-cli --help lists no commands"
for command in $commands; do
  case "$cli_page" in *"\`$command"*) ;; *) failed "flotilla-cli $command is not in docs/flotilla-cli.md" ;; esac
  for option in $("$bin/flotilla-cli" "$command" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    [ "$option" = --help ] && continue
    case "$cli_page" in *"$option"*) ;; *) failed "flotilla-cli $command $option is not in docs/flotilla-cli.md" ;; esac
  done
done
sim_page=$(squeeze <"$docs/stick-sim.md")
for option in $("$bin/stick-sim" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  [ "$option" = --help ] && continue
  case "$sim_page" in *"$option"*) ;; *) failed "stick-sim $option is not in docs/stick-sim.md" ;; esac
done
# A pointer in --help names a page that exists.
for page in $("$bin/stick-sim" --help | grep -o 'docs/[a-z-]*\.md'); do
  [ -f "$src/$page" ] || failed "stick-sim --help points at $page, which does not exist"
done
"$bin/stick-sim" --help | grep -q 'see the README' && failed "stick-sim --help points at the README for the fault plan"

# 4. The AT commands: every one the stick answers is listed, and every one listed is answered.
at_list=$(sed -n '/^## The AT port/,/^## /p' "$docs/stick-sim.md")
for command in $(grep -o '"AT[A-Z+$?=0-9]*"' "$src/sim/model/at_port.cpp" | tr -d '"' | sort -u); do
  case $command in *=) command="${command}N" ;; esac
  printf '%s\n' "$at_list" | grep -qF -- "\`$command" || failed "stick-sim answers $command; docs/stick-sim.md's AT list does not name it"
done
"$src/tools/sim-ctl" start "$work/stick" "$bin/stick-sim" --link-dir "$work/stick" >/dev/null || failed "stick-sim did not start"
for command in $(printf '%s\n' "$at_list" | grep '^- `AT' | grep -o '`AT[A-Z+?=0-9]*`' | tr -d '`' | sort -u); do
  case $command in AT+ZRST) continue ;; *=N) command="${command%N}6" ;; esac  # the reset would drop the port
  if "$bin/flotilla-cli" --at "$work/stick/at" at "$command" >"$work/out" 2>&1; then
    echo "ok   $command answered"
  else
    failed "$command is in docs/stick-sim.md's AT list, and stick-sim answers: $(cat "$work/out")"
  fi
done
"$src/tools/sim-ctl" stop "$work/stick"

# 5. The fault matrix: every row the tool prints is in docs/reliability.md as printed.
if [ -n "$matrix" ]; then
  if ! "$src/tools/fault-matrix" "$matrix" >"$work/matrix.md" 2>"$work/matrix.err"; then
    failed "tools/fault-matrix failed"; tail -5 "$work/matrix.err"
  fi
  rows=0
  while IFS= read -r row; do
    rows=$((rows + 1))
    grep -qxF -- "$row" "$docs/reliability.md" || failed "docs/reliability.md differs from tools/fault-matrix in: $row"
  done <<EOF
$(grep '^| ' "$work/matrix.md" | grep -v '^| Phase \|^| phase ')
EOF
  [ $rows -gt 100 ] || failed "tools/fault-matrix printed only $rows rows"
  echo "ok   the $rows rows of the fault matrix"
fi

[ $fail = 0 ] && echo "the docs agree with the tools"
exit $fail
