#!/bin/sh
# Regenerates the application icons in shell/icons from shell/icons/icon.svg.
# Run from the repository root: sh tools/make-icons.sh
# Needs rsvg-convert (librsvg2-bin), convert (imagemagick), icotool (icoutils)
# and /usr/bin/python3. The output is byte-for-byte reproducible: PNGs carry no
# timestamps or other metadata, and the ICO/ICNS containers are built in a fixed order.
set -eu

dir=shell/icons
src=$dir/icon.svg
[ -f "$src" ] || { echo "make-icons: $src not found; run from the repository root" >&2; exit 1; }
for tool in rsvg-convert convert icotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "make-icons: $tool is missing (sh tools/install-deps.sh)" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

# render N OUT: draw the SVG at N x N and store it as an 8-bit RGBA PNG (colour type 6)
# with only the IHDR, IDAT and IEND chunks.
render() {
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio "$src" --output "$tmp/raw-$1.png"
  convert "$tmp/raw-$1.png" -strip +set date:create +set date:modify \
    -define png:exclude-chunks=date,time,gAMA,cHRM,bKGD,tEXt,zTXt,iTXt,pHYs \
    -depth 8 "PNG32:$2"
}

for n in 16 24 32 48 64 128 256 512 1024; do
  render "$n" "$tmp/$n.png"
done

cp "$tmp/32.png" "$dir/32x32.png"
cp "$tmp/128.png" "$dir/128x128.png"
cp "$tmp/256.png" "$dir/128x128@2x.png"

# Windows icon: every entry is stored as a PNG image.
icotool --create --output="$dir/icon.ico" \
  --raw="$tmp/16.png" --raw="$tmp/24.png" --raw="$tmp/32.png" \
  --raw="$tmp/48.png" --raw="$tmp/64.png" --raw="$tmp/256.png"

# macOS icon: PNG entries for the plain and the @2x sizes.
/usr/bin/python3 tools/make-icns.py "$dir/icon.icns" \
  icp4="$tmp/16.png" icp5="$tmp/32.png" icp6="$tmp/64.png" \
  ic07="$tmp/128.png" ic08="$tmp/256.png" ic09="$tmp/512.png" ic10="$tmp/1024.png" \
  ic11="$tmp/32.png" ic12="$tmp/64.png" ic13="$tmp/256.png" ic14="$tmp/512.png"

echo "make-icons: wrote $dir/32x32.png 128x128.png 128x128@2x.png icon.ico icon.icns"
