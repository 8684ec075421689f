#!/bin/sh
# check_card_save.sh PSXRUN MCDTOOL BIOS DEMO.EXE WORKDIR: Start pressed in the scene saves the view on a
# freshly formatted card, and the next start of the demo loads it back.
psxrun=$1 mcdtool=$2 bios=$3 exe=$4 dir=$5
mkdir -p "$dir" && rm -f "$dir/card1.mcd" && "$mcdtool" format "$dir/card1.mcd" >/dev/null || exit 1
i=0; : > "$dir/start.txt"
while [ $i -lt 115 ]; do
  if [ $i -ge 100 ] && [ $i -lt 105 ]; then echo 0xFFF7; else echo 0xFFFF; fi >> "$dir/start.txt"
  i=$((i + 1))
done
out=$("$psxrun" --bios "$bios" --card1 "$dir/card1.mcd" --pad-script "$dir/start.txt" --vblanks 130 "$exe" 2>&1)
printf '%s\n' "$out" | grep -qx 'tty: demo: settings saved' || { echo "$out"; echo "check_card_save: not saved"; exit 1; }
out=$("$psxrun" --bios "$bios" --card1 "$dir/card1.mcd" --vblanks 5 "$exe" 2>&1)
printf '%s\n' "$out" | grep -qx 'tty: demo: settings loaded from the memory card' ||
  { echo "$out"; echo "check_card_save: not loaded after the restart"; exit 1; }
echo "check_card_save: saved and loaded"
