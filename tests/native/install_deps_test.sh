#!/bin/sh
# tools/install-deps, tools/wine-prefix and Wine's 32-bit side, with stand-ins for apt-get,
# dpkg, dpkg-query, sudo and Wine that record every call: where this machine is taken as one
# that runs no 32-bit program nothing of i386 is installed; where it runs them wine32 is
# installed, and taken off again when a new prefix then does not boot or run a 64-bit or a
# 32-bit program; a second run does nothing and says nothing. The stand-in apt-get puts a
# stand-in 32-bit loader in place (and takes it away), so tools/lib/i386-support sees what it
# installed. Then a prefix booted with or without that loader is made again once that differs.
#   install_deps_test.sh WORK SOURCE_DIR
work=$1 source=$2
rm -rf "$work"
# A copy of the scripts, so that their notes go to this test's own build/.
tree="$work/tree"
mkdir -p "$work/stubs" "$tree/tools/lib"
cp "$source/tools/install-deps" "$source/tools/wine-prefix" "$tree/tools/"
cp "$source/tools/lib/i386-support" "$tree/tools/lib/"
calls="$work/calls"
loader="$work/wine32-loader"
arches="$work/foreign-architectures"
export FLOTILLA_WINE32_LOADER="$loader"
# Each stand-in notes its call; the case's exit codes for Wine are in $work/rc-NAME.
stub() {  # stub NAME BODY
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n%s\n' "$1" "$calls" "$2" >"$work/stubs/$1"
  chmod +x "$work/stubs/$1"
}
stub sudo 'exec "$@"'
stub dpkg-query 'printf "install ok installed"'
stub dpkg "case \$1 in
  --print-foreign-architectures) cat '$arches' 2>/dev/null ;;
  --add-architecture) echo \$2 >>'$arches' ;;
  --remove-architecture) sed -i '/^i386\$/d' '$arches' ;;
esac"
stub apt-get "case \"\$*\" in
  *update*) exit \$(cat '$work/rc-update') ;;
  *install*wine32:i386*) [ \$(cat '$work/rc-install') = 0 ] || exit 1; printf '#!/bin/sh\\n' >'$loader'; chmod +x '$loader' ;;
  *remove*wine32:i386*) rm -f '$loader' ;;
esac"
stub wineboot "mkdir -p \"\$WINEPREFIX\"; exit \$(cat '$work/rc-boot')"
stub wineserver 'exit 0'
# The compilers make their programs; Wine runs each to its exit code 42, or fails it.
for cc in x86_64-w64-mingw32-gcc-posix i686-w64-mingw32-gcc-posix; do
  # shellcheck disable=SC2016
  stub $cc 'while [ $# -gt 1 ]; do [ "$1" = -o ] && : >"$2"; shift; done'
done
stub wine "case \$1 in
  *exit42-64.exe) [ \$(cat '$work/rc-64') = 0 ] && exit 42 ;;
  *exit42-32.exe) [ \$(cat '$work/rc-32') = 0 ] && exit 42 ;;
esac
exit 1"

fail=0
# What changes the machine: apt-get's and dpkg's calls but for dpkg's queries, in one line.
changes() { grep -E '^(apt-get|dpkg) ' "$calls" | grep -v -- '--print-foreign' | tr '\n' ';'; }
install='apt-get update -q;apt-get install -y -q --no-install-recommends wine32:i386;'
remove='apt-get remove -y -q wine32:i386;'
add_arch='dpkg --add-architecture i386;'
remove_arch='dpkg --remove-architecture i386;'

# NAME|FLOTILLA_I386|LOADER_BEFORE|I386_BEFORE|APT_FAILS|BOOT_RC|RC_64|RC_32|CHANGES|LINES|PHRASE|LOADER_AFTER|SUITE
# APT_FAILS: which of apt-get's update and install fails, if any. LINES is how many lines the
# first run says, one of them with PHRASE; SUITE is what i386-support wine then answers: yes,
# or a part of why not.
while IFS='|' read -r name override had_loader had_arch apt_fails rc_boot rc_64 rc_32 want lines phrase has_loader suite; do
  [ -n "$name" ] || continue
  rm -rf "$tree/build" "$loader" "$arches"
  [ "$had_loader" = yes ] && printf '#!/bin/sh\n' >"$loader" && chmod +x "$loader"
  [ "$had_arch" = yes ] && echo i386 >"$arches"
  echo "$rc_boot" >"$work/rc-boot"
  if [ "$apt_fails" = update ]; then echo 100 >"$work/rc-update"; else echo 0 >"$work/rc-update"; fi
  if [ "$apt_fails" = install ]; then echo 100 >"$work/rc-install"; else echo 0 >"$work/rc-install"; fi
  echo "$rc_64" >"$work/rc-64"
  echo "$rc_32" >"$work/rc-32"
  for run in first second; do
    : >"$calls"
    PATH="$work/stubs:$PATH" FLOTILLA_I386=$override "$tree/tools/install-deps" >"$work/out" 2>"$work/err" </dev/null
    rc=$?
    [ $rc = 0 ] || { echo "FAIL $name, $run run: exit $rc"; sed 's/^/    /' "$work/err" | head -5; fail=1; }
    if [ $run = first ]; then
      if [ "$(changes)" != "$want" ]; then
        echo "FAIL $name: the machine changed by: $(changes)"; echo "     not by: $want"; fail=1
      elif [ "$(grep -c . "$work/out")" != "$lines" ] || { [ -n "$phrase" ] && ! grep -qF -- "$phrase" "$work/out"; }; then
        echo "FAIL $name: said, not $lines line(s) with \"$phrase\":"; sed 's/^/    /' "$work/out"; fail=1
      else
        said=$(tail -1 "$work/out")
        echo "ok   $name: ${said:-said nothing}"
      fi
      loader_now=no
      [ -x "$loader" ] && loader_now=yes
      [ $loader_now = "$has_loader" ] || { echo "FAIL $name: the 32-bit loader there: $loader_now"; fail=1; }
    elif [ -n "$(changes)" ] || [ -s "$work/out" ] || grep -q '^wine' "$calls"; then
      echo "FAIL $name: a second run did something:"; sed 's/^/    /' "$calls" "$work/out"; fail=1
    else
      echo "ok   $name: a second run does nothing and says nothing"
    fi
  done
  # The suite asks the same question, and learns why it cannot.
  why=$(FLOTILLA_I386=$override "$tree/tools/lib/i386-support" wine) && why=yes
  case $why in
    *"$suite"*) ;;
    *) echo "FAIL $name: i386-support wine answered: $why (not $suite)"; fail=1 ;;
  esac
done <<EOF
taken as unable: nothing of i386|no|no|no|none|0|0|0||1|FLOTILLA_I386=no|no|FLOTILLA_I386=no
taken as unable, wine32 there: left as it is|no|yes|yes|none|0|0|0||1|FLOTILLA_I386=no|yes|FLOTILLA_I386=no
runs them: architecture added, wine32 installed|yes|no|no|none|0|0|0|$add_arch$install|1|installing: wine32:i386|yes|yes
architecture there already|yes|no|yes|none|0|0|0|$install|1|installing: wine32:i386|yes|yes
wine32 there already|yes|yes|yes|none|0|0|0||0||yes|yes
64-bit program fails after: taken off again|yes|no|no|none|0|1|0|$add_arch$install$remove$remove_arch|2|a 64-bit program no longer ran|no|a 64-bit program no longer ran
32-bit program fails: taken off again|yes|no|yes|none|0|0|1|$install$remove|2|a 32-bit program did not run|no|a 32-bit program did not run
prefix does not boot: taken off again|yes|no|yes|none|1|0|0|$install$remove|2|did not boot|no|did not boot
no i386 packages to be had: architecture taken off again|yes|no|no|update|0|0|0|${add_arch}apt-get update -q;$remove_arch|2|apt-get update failed|no|apt-get update failed
wine32 does not install|yes|no|yes|install|0|0|0|$install|2|apt-get install wine32:i386 failed|no|apt-get install wine32:i386 failed
EOF

# wine-prefix ensure over a prefix whose ready mark says what it was booted with (none: no
# prefix yet; empty: a mark from before marks said it), with the loader there or not.
prefix="$work/prefix"
echo 0 >"$work/rc-boot"
# MARK_BEFORE|LOADER|BOOTED|MARK_AFTER
while IFS='|' read -r before has_loader booted after; do
  [ -n "$before" ] || continue
  rm -rf "$prefix" "$loader"
  [ "$has_loader" = yes ] && printf '#!/bin/sh\n' >"$loader" && chmod +x "$loader"
  if [ "$before" != none ]; then
    mkdir -p "$prefix"
    touch "$prefix/from-before"
    if [ "$before" = empty ]; then : >"$prefix/.flotilla-ready"; else echo "$before" >"$prefix/.flotilla-ready"; fi
  fi
  : >"$calls"
  PATH="$work/stubs:$PATH" WINEPREFIX="$prefix" "$tree/tools/wine-prefix" ensure >"$work/out" 2>"$work/err"
  rc=$?
  boots=$(grep -c '^wineboot' "$calls")
  name="a prefix marked $before, the loader there: $has_loader"
  if [ $rc != 0 ]; then
    echo "FAIL $name: exit $rc"; sed 's/^/    /' "$work/err" | head -5; fail=1
  elif [ "$booted" = yes ] && { [ "$boots" != 1 ] || [ -e "$prefix/from-before" ]; }; then
    echo "FAIL $name: not made again ($boots boots)"; fail=1
  elif [ "$booted" = no ] && { [ "$boots" != 0 ] || [ ! -e "$prefix/from-before" ]; }; then
    echo "FAIL $name: made again"; fail=1
  elif [ "$(cat "$prefix/.flotilla-ready")" != "$after" ]; then
    echo "FAIL $name: its mark says $(cat "$prefix/.flotilla-ready"), not $after"; fail=1
  else
    echo "ok   $name: $([ "$booted" = yes ] && echo booted || echo kept), marked $after"
  fi
done <<EOF
none|yes|yes|wine32=yes
none|no|yes|wine32=no
wine32=no|yes|yes|wine32=yes
empty|yes|yes|wine32=yes
wine32=yes|yes|no|wine32=yes
wine32=yes|no|yes|wine32=no
wine32=no|no|no|wine32=no
EOF
[ $fail = 0 ] && echo "install-deps, wine-prefix and wine32: all checks passed"
exit $fail
