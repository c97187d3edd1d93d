#!/usr/bin/env bash
# Installs what is needed (Debian 12), builds the Release configuration and plays animations:
# the bundled sample, or the FILEs given, side by side. In a window when there is a display, else
# in the terminal.
#
#   bash scripts/play-sample.sh [--size WxH] [--terminal] [FILE...]
#
# Options go to vorlin-play as they are. q quits (or Escape in the window, or Ctrl-C in the
# terminal).
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
build=${VORLIN_OUT:-$root/out}/release

# vorlin-play's options, kept in order; the arguments that are not options (or the value of
# --size) are the files to play. A relative FILE is relative to where the script was started,
# not to the project root.
options=()
files=()
while [ "$#" -gt 0 ]; do
    case $1 in
        --size)
            options+=("$1")
            if [ "$#" -gt 1 ]; then
                options+=("$2")
                shift
            fi
            ;;
        -?*) options+=("$1") ;;
        /*) files+=("$1") ;;
        *) files+=("$caller/$1") ;;
    esac
    shift
done

if [ "${VORLIN_SKIP_DEPS:-0}" != 1 ]; then
    bash scripts/install-deps.sh
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vorlin-play vorlin-sample

if [ "${#files[@]}" -eq 0 ]; then
    # The sample is 80 x 48: in a window it plays four times enlarged unless told otherwise; in
    # the terminal vorlin-play fits it to the terminal itself.
    if [ "${#options[@]}" -eq 0 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        options=(--size 320x192)
    fi
    files=("$build/tools/sample.gif")
fi
exec "$build/tools/vorlin-play" ${options[@]+"${options[@]}"} "${files[@]}"
