#!/bin/sh
# pad_card under psxrun with a pad script and a card file, then mcdtool reads the sector it wrote.
set -eu
psxrun=$1 mcdtool=$2 exe=$3 script=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$psxrun" --stop-at-break --max-insns 60000000 --expect-exit 0 --pad-script "$script" --card1 "$dir/card1.mcd" \
  --card2 "$dir/card2.mcd" "$exe" > "$dir/out.txt" || { cat "$dir/out.txt"; exit 1; }
# Sector 64 holds i * 7 + 1.
"$mcdtool" sector "$dir/card1.mcd" 64 | head -1 | grep -q '^01 08 0f 16 1d 24 2b 32 39 40 47 4e 55 5c 63 6a$'
"$mcdtool" info "$dir/card2.mcd" | grep -q '"valid": true'
echo ok
