#!/bin/sh
# Remakes the page's logo and background tile (ui/img/) with ImageMagick.
# The results are committed; run this only to change them.
#
# usage: tools/make_page_images.sh [convert binary]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
convert=${1:-/usr/bin/convert}
font="$root/ui/css/font/ImpressBT.ttf"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Logo: the name in the page's display font, white with a dark edge and a soft
# shadow, on a transparent 1440x588 canvas (8-bit RGBA).
"$convert" -size 1440x588 xc:none \
  \( -size 1440x588 xc:none -font "$font" -pointsize 300 -gravity center \
     -fill 'rgba(0,40,90,0.55)' -annotate +8+14 'Quillbay' -blur 0x10 \) -composite \
  -font "$font" -pointsize 300 -gravity center \
  -fill white -stroke '#0b3d91' -strokewidth 6 -annotate +0+0 'Quillbay' \
  -stroke none -fill white -annotate +0+0 'Quillbay' \
  -define png:color-type=6 -define png:bit-depth=8 "PNG32:$root/ui/img/logo.png"

# Background: #0074D9 with soft clouds and a thin diagonal-and-dot pattern.
# Every layer repeats exactly at the image's edges, so the tile is seamless.
"$convert" -seed 7 -size 32x16 xc:gray50 +noise Random -colorspace Gray \
  -virtual-pixel tile -blur 0x2 -filter Gaussian \
  -define distort:viewport=4096x2048+0+0 -distort SRT "0,0 128 0 0,0" +repage \
  -auto-level "$tmp/clouds.png"
"$convert" -size 128x128 xc:black -stroke 'gray(45%)' -strokewidth 2 -fill none \
  -draw "line -8,136 136,-8" -draw "line -72,72 72,-72" -draw "line 56,200 200,56" \
  -stroke none -fill 'gray(75%)' -draw "circle 32,32 32,36" -draw "circle 96,96 96,100" \
  "$tmp/mask_tile.png"
"$convert" -size 4096x2048 "tile:$tmp/mask_tile.png" -evaluate multiply 0.16 "$tmp/mask.png"
"$convert" -size 4096x2048 xc:'#0074D9' \
  \( "$tmp/clouds.png" -evaluate multiply 0.12 -evaluate add 94% \) -compose multiply -composite \
  \( -size 4096x2048 xc:white \) "$tmp/mask.png" -compose over -composite \
  -interlace Plane -sampling-factor 2x2 -quality 82 -strip -type TrueColor \
  "$root/ui/img/background.jpg"
