#!/bin/sh
# Runs the command (psxrun with bios_printf) and compares what printf printed for each case with the
# text the case expects: the "pf got" lines must equal the "pf want" lines, one for each case.
out=$("$@" 2>&1) || { echo "$out"; echo "check_printf: the run failed"; exit 1; }
got=$(printf '%s\n' "$out" | sed -n 's/^tty: pf got //p')
want=$(printf '%s\n' "$out" | sed -n 's/^tty: pf want //p')
cases=$(printf '%s\n' "$out" | sed -n 's/^tty: pf cases //p')
n=$(printf '%s\n' "$got" | grep -c .)
if [ -z "$cases" ] || [ "$n" != "$cases" ]; then
  printf '%s\n' "$out"
  echo "check_printf: $n results for ${cases:-no} cases"
  exit 1
fi
if [ "$got" != "$want" ]; then
  printf '%s\n' "$got" > /tmp/check_printf.got.$$
  printf '%s\n' "$want" | diff /tmp/check_printf.got.$$ - | sed 's/^/check_printf: /'
  rm -f /tmp/check_printf.got.$$
  exit 1
fi
exit 0
