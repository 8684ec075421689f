#!/bin/sh
# mcdtool end to end: a fresh card, its summary, a sector, export, import of a changed image, a
# headered card read, written and imported.
set -eu
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$tool" format "$dir/a.mcd"
[ "$(stat -c %s "$dir/a.mcd")" = 131072 ]
if "$tool" format "$dir/a.mcd" 2>/dev/null; then echo "format replaced a card"; exit 1; fi
"$tool" info "$dir/a.mcd" | grep -q '"valid": true, "used_blocks": 0, "total_blocks": 15, .* "form": "raw", "reason": null'
"$tool" sector "$dir/a.mcd" 0 | head -1 | grep -q '^4d 43 00 00'
"$tool" sector "$dir/a.mcd" 1 | tail -1 | grep -q ' a0$'
"$tool" export "$dir/a.mcd" "$dir/raw.bin"
cmp "$dir/a.mcd" "$dir/raw.bin"
# Mark directory block 1 in use (first byte 0x51) and import it back.
printf '\121' | dd of="$dir/raw.bin" bs=1 seek=128 conv=notrunc 2>/dev/null
"$tool" import "$dir/a.mcd" "$dir/raw.bin"
"$tool" info "$dir/a.mcd" | grep -q '"used_blocks": 1'
# A .psx card (256-byte header) is read like a raw one, keeps its header when written, and imports.
{ printf 'PSV'; head -c 253 /dev/zero; cat "$dir/raw.bin"; } > "$dir/b.psx"
"$tool" info "$dir/b.psx" | grep -q '"size": 131328, "valid": true, "used_blocks": 1, .* "form": ".psx", "reason": null'
"$tool" sector "$dir/b.psx" 1 | head -1 | grep -q '^51 '
"$tool" import "$dir/b.psx" "$dir/a.mcd"
[ "$(head -c 3 "$dir/b.psx")" = PSV ] && [ "$(stat -c %s "$dir/b.psx")" = 131328 ]
"$tool" format "$dir/c.mcd"
"$tool" import "$dir/c.mcd" "$dir/b.psx"
[ "$(stat -c %s "$dir/c.mcd")" = 131072 ] && "$tool" info "$dir/c.mcd" | grep -q '"used_blocks": 1'
printf 'PSV' > "$dir/bad.psx"
# A card that is not valid says its form (none when refused) and why.
"$tool" info "$dir/bad.psx" | grep -q '"valid": false, .* "form": null, "reason": ".*bad.psx: a .psx card.s image is whole 8 KiB blocks'
head -c 131072 /dev/zero > "$dir/blank.mcd"
"$tool" info "$dir/blank.mcd" | grep -q '"valid": false, .* "form": "raw", "reason": ".*blank.mcd: the image does not begin with \\"MC\\": an unformatted card"'
if "$tool" import "$dir/c.mcd" "$dir/bad.psx" 2>"$dir/err"; then echo "import of a broken card"; exit 1; fi
grep -q "bad.psx: a .psx card's image is whole 8 KiB blocks" "$dir/err"
if "$tool" import "$dir/a.mcd" "$dir/missing.bin" 2>/dev/null; then echo "import of a missing file"; exit 1; fi
if "$tool" sector "$dir/a.mcd" 1024 2>/dev/null; then echo "sector 1024 accepted"; exit 1; fi
if "$tool" export "$dir/none.mcd" "$dir/x" 2>/dev/null; then echo "export created a card"; exit 1; fi
[ ! -e "$dir/none.mcd" ]
echo ok
