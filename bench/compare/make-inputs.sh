#!/usr/bin/env bash
# Makes the pictures bench/compare.sh converts, into OUTDIR (default
# bench/results/inputs).  Every picture comes out with the same bytes at every
# run on one Debian release:
#   big_*.xwd      the four 4000x3000 dumps of make-large.sh (the shared corpus's
#                  recipe): plasma fractal, true colour and 8-bit pseudo-colour
#   desk.xwd       a desktop-like screen dump, Xvfb 3840x2160x24: a coloured root,
#                  xterms with coloured text, xlogo and xeyes (no clock), few colours
#   grey.xwd       the same screen with a grey root and grey-only windows, the eyes
#                  drawn smooth (about 150 grey levels)
#   desk8.xwd      the desktop on an 8-bit PseudoColor screen
#   desk_x4.xwd    desk.xwd tiled 2x2 (7680x4320), through pnmtile and pnmtoxwd
#   late257.xwd    7680x4320, 256 colours in bands and a 257th in the last pixel:
#                  the PNG writer's worst case, which holds every row before it
# The content table (ImageMagick only, TrueColor dumps), screens whose
# repeats lie further back than a pixel:
#   tile_fractal   1920x1080 tiled with a 128x128 plasma fractal
#   tile_gradient  2560x1440 tiled with a 64x64 gradient
#   tile_photo     1920x1080 tiled with a 256x256 smooth plasma (photo-like)
#   tile_noise     1920x1080 tiled with a 32x32 square of noise
#   icons          1920x1080 gradient with an icon (ImageMagick's rose) in a grid
#   terminal       tile_fractal's screen with a terminal of text over it
#   noise          1920x1080 of pure noise
# -noreset keeps the root colour: without it the server resets when xsetroot,
# its only client, leaves.
# Needs Xvfb, xsetroot, xterm, xlogo, xeyes (x11-apps), xwd, netpbm, ImageMagick.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../results/inputs}
mkdir -p "$out"
out=$(cd "$out" && pwd)

make_large() {
    [ -f "$out/big_true_im.xwd" ] || bash "$here/make-large.sh" "$out" >/dev/null
}

xpid=
stop_x() { if [ -n "$xpid" ]; then kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; xpid=; fi; }
trap stop_x EXIT

# start_x WxHxD: an Xvfb on a free display; sets DISPLAY.
start_x() {
    local dfile n
    dfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset 3>"$dfile" 2>/dev/null &
    xpid=$!
    for _ in $(seq 100); do [ -s "$dfile" ] && break; sleep 0.1; done
    n=$(head -n1 "$dfile"); rm -f "$dfile"
    export DISPLAY=:$n
}

# A few xterms printing coloured text, an xlogo and an xeyes, placed by
# geometry (there is no window manager), then a dump of the root.
# screen ROOTCOLOUR GREY(0|1) WxHxD OUTFILE
screen() {
    local root=$1 grey=$2 geometry=$3 file=$4 fg bg
    start_x "$geometry"
    xsetroot -solid "$root"
    local i=0
    for place in 100x40+40+40 120x50+1000+60 90x30+2000+400 110x45+300+1100 80x24+2500+1300; do
        if [ "$grey" = 1 ]; then fg=grey90; bg=grey20; else fg=("#e0e0e0" yellow "#80ff80" cyan white); fg=${fg[$i]}; bg=("#202040" "#400000" black "#003030" "#303030"); bg=${bg[$i]}; fi
        local text
        if [ "$grey" = 1 ]; then
            text='i=0; while [ $i -lt 60 ]; do printf "line %03d  the quick brown fox jumps over the lazy dog  %s\n" $i "$(printf %0$((i % 40 + 1))d 0)"; i=$((i+1)); done; sleep 100'
        else
            text='i=0; while [ $i -lt 60 ]; do printf "\033[3%dmline %03d \033[1;3%dmthe quick brown fox\033[0m jumps over \033[4%dmthe lazy dog\033[0m %s\n" $((i % 7 + 1)) $i $(((i+3) % 7 + 1)) $((i % 8)) "$(printf %0$((i % 40 + 1))d 0)"; i=$((i+1)); done; sleep 100'
        fi
        xterm -geometry "$place" -fg "$fg" -bg "$bg" -fa '' -fn fixed +sb -cr "$fg" \
            -e sh -c "$text" 2>/dev/null &
        i=$((i + 1))
    done
    if [ "$grey" = 1 ]; then
        xlogo -geometry 400x400+3200+100 -fg black -bg grey70 2>/dev/null &
        xeyes -geometry 300x200+3300+700 -fg black -bg white -outline grey50 -center grey80 2>/dev/null &
    else
        xlogo -geometry 400x400+3200+100 -fg navy -bg "#ffd700" 2>/dev/null &
        xeyes -xrm '*render: false' -geometry 300x200+3300+700 -fg "#800000" -bg "#e0ffe0" \
            -outline black -center white 2>/dev/null &
    fi
    sleep 3
    xwd -root -silent -out "$file"
    stop_x
}

make_large
[ -f "$out/desk.xwd" ] || screen "#3a6ea5" 0 3840x2160x24 "$out/desk.xwd"
[ -f "$out/grey.xwd" ] || screen grey45 1 3840x2160x24 "$out/grey.xwd"
[ -f "$out/desk8.xwd" ] || screen "#3a6ea5" 0 3840x2160x8 "$out/desk8.xwd"
if [ ! -f "$out/desk_x4.xwd" ]; then
    xwdtopnm "$out/desk.xwd" 2>/dev/null | pnmtile 7680 4320 | pnmtoxwd > "$out/desk_x4.xwd" 2>/dev/null
fi
if [ ! -f "$out/late257.xwd" ]; then
    /usr/bin/python3 - "$out/late257.ppm" <<'PY'
import sys
w, h = 7680, 4320
colours = [bytes(((n * 37) & 255, (n * 101) & 255, 255 - n)) for n in range(256)]
row = b"".join(c * (w // 256) for c in colours)
last = row[:-3] + bytes((1, 2, 3))
with open(sys.argv[1], "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    f.write(row * (h - 1))
    f.write(last)
PY
    pnmtoxwd "$out/late257.ppm" > "$out/late257.xwd" 2>/dev/null
    rm -f "$out/late257.ppm"
fi
# ct NAME COMMAND...: the content table's picture NAME.xwd, unless it exists,
# from an ImageMagick command that writes its PNG to $png.
im=convert-im6.q16
command -v "$im" >/dev/null || im=convert
ct() {
    local name=$1; shift
    [ -f "$out/$name.xwd" ] && return
    local scratch; scratch=$(mktemp -d)
    png=$scratch/$name.png "$@"
    "$im" "$scratch/$name.png" -depth 8 -type TrueColor "xwd:$out/$name.xwd"
    rm -rf "$scratch"
}
tile() { # SIZE TILE-SPEC...: the tile of the rest, repeated over SIZE
    local size=$1; shift
    "$im" -seed 3 "$@" -depth 8 "$png.tile.png" &&
        "$im" -size "$size" "tile:$png.tile.png" -depth 8 "$png"
}
ct tile_fractal tile 1920x1080 -size 128x128 plasma:fractal
ct tile_gradient tile 2560x1440 -size 64x64 gradient:'#204080-#e0a040'
ct tile_photo tile 1920x1080 -size 256x256 plasma: -blur 0x2
ct tile_noise tile 1920x1080 -size 32x32 xc: +noise Random
icons() {
    "$im" rose: -bordercolor none -border 24 "$png.icon.png" &&
        "$im" -size 1920x1080 gradient:'#102040-#80b0e0' \( -size 1920x1080 "tile:$png.icon.png" \) \
            -composite "$png"
}
ct icons icons
terminal() {
    local i lines=()
    for i in $(seq 1 45); do
        lines+=(-annotate "+10+$((i * 16))"
                "$(printf 'line %03d  the quick brown fox jumps over the lazy dog  %0*d' "$i" $((i % 40 + 1)) 0)")
    done
    "$im" -seed 3 -size 128x128 plasma:fractal -depth 8 "$png.tile.png" &&
        "$im" -size 760x740 xc:'#101010' -fill '#e0e0e0' -pointsize 14 "${lines[@]}" "$png.text.png" &&
        "$im" -size 1920x1080 "tile:$png.tile.png" "$png.text.png" -geometry +240+120 \
            -composite -depth 8 "$png"
}
ct terminal terminal
noise() { "$im" -seed 3 -size 1920x1080 xc: +noise Random -depth 8 "$png"; }
ct noise noise
ls -l "$out"/*.xwd
