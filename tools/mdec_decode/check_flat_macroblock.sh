#!/bin/sh
# A decode command of six DC-only blocks under the power-on (zero) transform matrix is one flat
# mid-grey macroblock: the tool must write exactly that PPM.
set -eu
tool="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
{
  printf '\006\000\000\060'
  i=0
  while [ $i -lt 6 ]; do printf '\000\004\000\376'; i=$((i + 1)); done
} > "$dir/stream.bin"
"$tool" "$dir/stream.bin" "$dir/out.ppm" > /dev/null
{
  printf 'P6\n16 16\n255\n'
  head -c 768 /dev/zero | tr '\000' '\200'
} > "$dir/want.ppm"
cmp "$dir/out.ppm" "$dir/want.ppm"
