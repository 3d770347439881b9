#!/bin/sh
# Remakes the application icons (launcher/icons/) with ImageMagick: a rounded
# blue square with the initial in the page's display font. The results are
# committed, since packaging and the build read them; run this only to change
# them.
#
# usage: tools/make_icons.sh [convert binary]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
convert=${1:-/usr/bin/convert}
font="$root/ui/css/font/ImpressBT.ttf"
out="$root/launcher/icons"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$convert" -size 1024x1024 xc:none -fill white -draw "roundrectangle 64,64 959,959 200,200" "$tmp/shape.png"
"$convert" -size 1024x1024 gradient:'#42A5F5'-'#0074D9' "$tmp/shape.png" -compose CopyOpacity -composite \
  \( -size 1024x1024 xc:none -font "$font" -pointsize 760 -gravity center \
     -fill 'rgba(0,30,80,0.5)' -annotate +10+30 'Q' -blur 0x14 \) -compose over -composite \
  -font "$font" -pointsize 760 -gravity center -fill white -annotate +0+20 'Q' \
  "PNG32:$tmp/master.png"

# Every PNG is 8-bit RGBA: the build turns 32x32.png into raw RGBA pixels.
png() { "$convert" "$tmp/master.png" -resize "$1x$1" -define png:color-type=6 -define png:bit-depth=8 "PNG32:$2"; }
png 32 "$out/32x32.png"
png 128 "$out/128x128.png"
png 256 "$out/128x128@2x.png"
for size in 16 64 512 1024; do png "$size" "$tmp/$size.png"; done

"$convert" "$tmp/master.png" -define icon:auto-resize=256,128,64,48,32,24,16 "$out/icon.ico"
python3 "$root/tools/make_icns.py" "$out/icon.icns" "$tmp/16.png" "$out/32x32.png" "$tmp/64.png" \
  "$out/128x128.png" "$out/128x128@2x.png" "$tmp/512.png" "$tmp/1024.png"
