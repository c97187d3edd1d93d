#!/usr/bin/env bash
# Installs what is needed (Debian 12), builds the Release configuration and plays the bundled
# sample animation: in a window when there is a display, else in the terminal.
#
#   bash scripts/play-sample.sh [vorlin-play options]
#
# q quits (or Escape in the window, or Ctrl-C in the terminal).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${VORLIN_OUT:-$root/out}/release

if [ "${VORLIN_SKIP_DEPS:-0}" != 1 ]; then
    bash scripts/install-deps.sh
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vorlin-play vorlin-sample

# The sample is 80 x 48: in a window it plays four times enlarged unless told otherwise; in
# the terminal vorlin-play fits it to the terminal itself.
if [ "$#" -eq 0 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    set -- --size 320x192
fi
exec "$build/tools/vorlin-play" "$@" "$build/tools/sample.gif"
