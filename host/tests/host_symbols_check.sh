#!/bin/sh
# Fails when a program still takes a weak stand-in for a function or variable its host library defines.
# Usage: host_symbols_check.sh NM LIBRARY PROGRAM...
set -eu
nm_tool=$1 lib=$2
shift 2
strong=$(mktemp) weak=$(mktemp)
trap 'rm -f "$strong" "$weak"' EXIT
"$nm_tool" --defined-only "$lib" 2>/dev/null | awk 'NF >= 2 && $(NF-1) ~ /^[TDBR]$/ {print $NF}' | sort -u >"$strong"
status=0
for program in "$@"; do
  "$nm_tool" --defined-only "$program" | awk 'NF >= 2 && $(NF-1) ~ /^[WVwv]$/ {print $NF}' | sort -u >"$weak"
  shadowed=$(comm -12 "$strong" "$weak")
  if [ -n "$shadowed" ]; then
    echo "$program: weak stand-ins in place of $lib's definitions:"
    echo "$shadowed"
    status=1
  fi
done
[ $status -eq 0 ] && echo "no stand-in shadows $lib"
exit $status
