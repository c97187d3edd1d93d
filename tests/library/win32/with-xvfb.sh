#!/usr/bin/env bash
# Runs a Windows program under Wine with a window system: an X server of its own (Xvfb, on a
# display number it picks itself) and a Wine prefix of its own, made on first use. A prefix has
# one desktop per wineserver, and the desktop takes the display of the first process that starts
# the server, so windowed programs never share a prefix with the headless tests; and each test
# has its own screen, so that no other window covers what it reads back.
#
#   with-xvfb.sh PREFIX PROGRAM [ARGUMENT...]
#
# The program's exit code is the script's; 125 when the X server or the prefix cannot be made.
set -uo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$prefix"

work=$(mktemp -d)
xvfb=""
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
# Xvfb writes the display number once it accepts clients; a generous deadline for loaded machines.
for _ in $(seq 600); do
    if grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; then break; fi
    if ! kill -0 "$xvfb" 2>/dev/null; then break; fi
    sleep 0.1
done
if ! grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; then
    echo "with-xvfb: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 125
fi
export DISPLAY=:$(head -n1 "$work/display")

# A wineserver left over from a run that was killed would hold the prefix's desktop.
wineserver -k >/dev/null 2>&1 || true
if [ ! -f "$prefix/system.reg" ]; then
    if ! wineboot --init >"$work/wineboot.log" 2>&1; then
        echo "with-xvfb: wineboot failed" >&2
        cat "$work/wineboot.log" >&2
        exit 125
    fi
    wineserver -w
fi
wine "$@"
