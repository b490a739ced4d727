#!/usr/bin/env bash
# Draws BrevaLink's pictures into images/ and writes src/assets/tray-icons.cpp from the two
# tray icons. Needs ImageMagick 6 (the real /usr/bin/convert) and python3.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/images"
convert=/usr/bin/convert
"$convert" -version | grep -q ImageMagick || { echo "$convert is not ImageMagick" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
font=DejaVu-Sans-Bold
# PNGs without time stamps, so a rerun gives the same bytes.
png_opts=(-strip -define png:exclude-chunks=date,time)

# The mark: a rounded blue tile with a white "B" and an amber text cursor.
logo() {  # size file
  local s=$1 r=$(( $1 / 5 ))
  "$convert" -size "${s}x${s}" xc:none \
    \( -size "${s}x${s}" gradient:'#2b7de9-#3a3fb0' \) \
    \( -size "${s}x${s}" xc:none -fill white -draw "roundrectangle 0,0 $((s-1)),$((s-1)) $r,$r" \) \
    -delete 0 -alpha off -compose CopyOpacity -composite \
    -compose Over -fill white -font "$font" -pointsize $(( s * 7 / 10 )) -gravity center \
    -annotate +$(( -s / 12 ))+0 'B' \
    -fill '#ffb300' -draw "rectangle $(( s * 70 / 100 )),$(( s * 22 / 100 )) $(( s * 78 / 100 )),$(( s * 78 / 100 ))" \
    "${png_opts[@]}" "$2"
}
logo 128 "$out/logo.png"
logo 16 "$work/logo16.png"
logo 32 "$work/logo32.png"
logo 48 "$work/logo48.png"
for s in 16 32; do "$convert" "$work/logo$s.png" -depth 8 "RGBA:$work/logo$s.rgba"; done
python3 "$root/tools/images/ico.py" ico "$out/logo.ico" \
  "bmp:16:16:$work/logo16.rgba" "bmp:32:32:$work/logo32.rgba" "png:$work/logo48.png"

# The posters: 720 x 401, the upper right left calm for the tag line and the version.
"$convert" -size 720x401 gradient:'#f7f9fc-#dfe8f5' \
  -fill '#2b7de9' -draw 'polygon 0,0 300,0 180,401 0,401' \
  -fill '#3a3fb0' -draw 'polygon 0,0 120,0 40,401 0,401' \
  -fill white -font "$font" -pointsize 46 -draw "text 30,215 'BrevaLink'" \
  -fill '#ffb300' -draw 'rectangle 30,232 250,238' \
  -fill '#c9d6ea' -draw 'roundrectangle 330,250 390,300 8,8 roundrectangle 400,250 460,300 8,8 roundrectangle 470,250 530,300 8,8 roundrectangle 540,250 600,300 8,8 roundrectangle 610,250 670,300 8,8' \
  -fill '#2b7de9' -font DejaVu-Sans -pointsize 28 \
  -draw "text 348,285 'b' text 416,285 't' text 486,285 'w'" \
  -fill '#7a8aa6' -pointsize 22 -draw "text 330,350 'btw  =  by the way'" \
  "${png_opts[@]}" "$out/startup-poster.png"
"$convert" -size 720x401 gradient:'#fff8ec-#fde3c0' \
  -fill '#f28c28' -draw 'circle 130,270 130,90' \
  -fill '#e8591a' -draw 'circle 130,270 130,170' \
  -fill white -font "$font" -pointsize 40 -draw "text 40,280 'BrevaLink'" \
  -fill '#3a3fb0' -font DejaVu-Sans -pointsize 24 -draw "text 330,270 'Type less.'" \
  -fill '#8a6d4a' -pointsize 24 -draw "text 330,310 'Say more.'" \
  -stroke '#3a3fb0' -strokewidth 3 -draw 'line 330,330 520,330' \
  "${png_opts[@]}" "$out/startup-poster2.png"
# Check that the text really rendered (a missing font gives a blank).
for p in startup-poster startup-poster2; do
  [ "$("$convert" "$out/$p.png" -format '%w x %h' info:)" = "720 x 401" ]
done

# The loading animation: 12 dots round the middle, one bright dot going round.
frames=()
for i in $(seq 0 11); do
  draw=""
  for k in $(seq 0 11); do
    age=$(( (i - k + 12) % 12 ))
    case $age in 0) colour='#2b7de9' ;; 1) colour='#5a9bef' ;; 2) colour='#8ab8f4' ;; *) colour='#d0def2' ;; esac
    x=$(python3 -c "import math; print(round(40 + 30 * math.sin(math.radians($k * 30))))")
    y=$(python3 -c "import math; print(round(40 - 30 * math.cos(math.radians($k * 30))))")
    draw="$draw fill $colour circle $x,$y $((x + 5)),$y"
  done
  "$convert" -size 80x80 xc:white -draw "$draw" "$work/frame$i.gif"
  frames+=("$work/frame$i.gif")
done
"$convert" -delay 8 -loop 0 -dispose background "${frames[@]}" -transparent white "$out/loading2.gif"

# The message icons: a coloured disc with a white sign.
"$convert" -size 64x64 xc:none -fill '#ed1b2e' -draw 'circle 32,32 32,2' \
  -stroke white -strokewidth 7 -draw 'line 21,21 43,43' -draw 'line 43,21 21,43' \
  "${png_opts[@]}" "$out/error-icon.png"
"$convert" -size 64x64 xc:none -fill '#25ae88' -draw 'circle 32,32 32,2' \
  -fill none -stroke white -strokewidth 7 -draw 'polyline 17,33 28,44 47,22' \
  "${png_opts[@]}" "$out/success-icon.png"
"$convert" -size 64x64 xc:none -fill '#2196f3' -draw 'circle 32,32 32,2' \
  -fill white -draw 'circle 32,18 32,13' -draw 'roundrectangle 27,26 37,52 3,3' \
  "${png_opts[@]}" "$out/info-icon.png"
"$convert" -size 64x64 xc:none -fill '#f84d02' -stroke '#f84d02' -strokewidth 4 \
  -draw 'polygon 32,5 61,57 3,57' -stroke none \
  -fill white -draw 'roundrectangle 28,20 36,42 3,3' -draw 'circle 32,50 32,46' \
  "${png_opts[@]}" "$out/warning-icon.png"

# The tray icons: one 32-bit BMP entry each, 29 x 32 while active, 32 x 32 while not.
"$convert" -size 29x32 xc:none -fill '#2b7de9' -draw 'roundrectangle 0,1 28,30 6,6' \
  -fill white -font "$font" -pointsize 24 -gravity center -annotate -2+0 'B' \
  -fill '#ffb300' -draw 'rectangle 22,8 24,23' -depth 8 "RGBA:$work/active.rgba"
"$convert" -size 32x32 xc:none -fill '#8d96a3' -draw 'roundrectangle 1,1 30,30 6,6' \
  -fill '#eef1f5' -font "$font" -pointsize 24 -gravity center -annotate -2+0 'B' \
  -stroke '#d23b3b' -strokewidth 3 -draw 'line 5,27 27,5' -depth 8 "RGBA:$work/inactive.rgba"
python3 "$root/tools/images/ico.py" ico "$out/tray-active.ico" "bmp:29:32:$work/active.rgba"
python3 "$root/tools/images/ico.py" ico "$out/tray-inactive.ico" "bmp:32:32:$work/inactive.rgba"
[ "$(stat -c %s "$out/tray-active.ico")" = 3902 ] && [ "$(stat -c %s "$out/tray-inactive.ico")" = 4286 ]
python3 "$root/tools/images/ico.py" cpp "$root/src/assets/tray-icons.cpp" \
  "active_icon=$out/tray-active.ico" "inactive_icon=$out/tray-inactive.ico"
echo "images written to $out"
