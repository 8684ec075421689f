#!/bin/sh
# Runs the command (psxrun with bios_tty) and checks its TTY lines: the formatted output, puts, and the
# unprovided calls named exactly once each.
out=$("$@" 2>&1) || { echo "$out"; echo "check_tty: the run failed"; exit 1; }
fail=0
expect() {
  n=$(printf '%s\n' "$out" | grep -cxF "$1")
  [ "$n" = "$2" ] || { echo "check_tty: '$1' seen $n times, expected $2"; fail=1; }
}
expect 'tty: fmt -42|   17|ab  |001F|str|Z|3000000000|10|%|1234' 1
expect 'tty: puts line' 1
expect 'tty: <NULL>' 1
expect 'tty: HomeBIOS: B0(44h) is not provided' 1
expect 'tty: HomeBIOS: C0(1Fh) is not provided' 1
expect 'tty: tty done' 1
[ $fail = 0 ] || printf '%s\n' "$out"
exit $fail
