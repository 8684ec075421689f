#!/bin/sh
# Fails when a program still takes a weak stand-in for a function or variable its host library defines.
# Usage: host_symbols_check.sh NM LIBRARY PROGRAM...
set -eu
nm_tool=$1 lib=$2
shift 2
status=0
for file in "$lib" "$@"; do
  [ -f "$file" ] || { echo "no such file: $file"; exit 1; }
done
for program in "$@"; do
  # The library's strong definitions, a separator line, then the program's weak ones.
  shadowed=$({
    "$nm_tool" --defined-only "$lib" 2>/dev/null | awk 'NF >= 2 && $(NF-1) ~ /^[TDBR]$/ {print $NF}'
    echo "--"
    "$nm_tool" --defined-only "$program" | awk 'NF >= 2 && $(NF-1) ~ /^[WVwv]$/ {print $NF}'
  } | awk '$0 == "--" {weak = 1; next} !weak {strong[$0] = 1; next} ($0 in strong) && !seen[$0]++')
  if [ -n "$shadowed" ]; then
    echo "$program: weak stand-ins in place of $lib's definitions:"
    echo "$shadowed"
    status=1
  fi
done
[ $status -eq 0 ] && echo "no stand-in shadows $lib"
exit $status
