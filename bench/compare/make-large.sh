#!/usr/bin/env bash
# The four 4000x3000 dumps (ImageMagick's plasma fractal with a fixed seed,
# so one Debian release gives the same bytes each time), into OUTDIR:
#   big_true_xvfb.xwd    Xvfb depth 24 TrueColor screen dump (xwd -root), 32 bpp
#   big_pseudo_xvfb.xwd  Xvfb depth 8 PseudoColor screen dump, 8 bpp
#   big_true_netpbm.xwd  pnmtoxwd: depth 24 DirectColor, 32 bpp, MSBFirst
#   big_true_im.xwd      ImageMagick: depth 24 DirectColor, 24 bpp packed, no colormap
set -euo pipefail
out=${1:?usage: make-large.sh OUTDIR}
W=4000 H=3000
CONVERT=${CONVERT:-convert-im6.q16}
DISPLAY_IM=${DISPLAY_IM:-display-im6.q16}
mkdir -p "$out"
cd "$out"
"$CONVERT" -seed 1 -size ${W}x${H} plasma:fractal -depth 8 src.ppm
"$CONVERT" src.ppm src.png
pnmtoxwd src.ppm > big_true_netpbm.xwd 2>/dev/null
"$CONVERT" src.ppm -type TrueColor big_true_im.xwd
xpid=
cleanup() { if [ -n "$xpid" ]; then kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; fi; }
trap cleanup EXIT
dump_screen() {   # depth outfile
    local dfile n
    dfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 ${W}x${H}x"$1" -nolisten tcp 3>"$dfile" 2>/dev/null &
    xpid=$!
    for _ in $(seq 100); do [ -s "$dfile" ] && break; sleep 0.1; done
    n=$(head -n1 "$dfile"); rm -f "$dfile"
    DISPLAY=:$n "$DISPLAY_IM" -window root src.png || true   # paints the root; exits 1
    DISPLAY=:$n xwd -root -silent -out "$2"
    cleanup; xpid=
}
dump_screen 24 big_true_xvfb.xwd
dump_screen 8 big_pseudo_xvfb.xwd
rm -f src.png src.ppm
