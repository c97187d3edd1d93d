#!/usr/bin/env bash
# A long run of playing in one process: a streamed full-frame file and a stored file, checked for
# growth of the live heap and of the CPU time per loop, and (unless --no-lateness) for frames
# shown more than 25 ms late. See tests/soak/soak.cpp.
#
# usage: scripts/soak.sh [--no-lateness] [--windows] [SECONDS]   (default 1800: 30 minutes)
#   --windows   the 32-bit Windows build, under Wine
# VORLIN_OUT names the build tree's parent (default out/); the build is made when missing:
# out/release, or out/windows with --windows. Pin it yourself on a shared machine, for example
# taskset -c 6,7 scripts/soak.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${VORLIN_OUT:-$root/out}
jobs=${VORLIN_JOBS:-4}

lateness=--lateness
windows=0
seconds=1800
for argument in "$@"; do
    case $argument in
        --no-lateness) lateness= ;;
        --windows) windows=1 ;;
        *) seconds=$argument ;;
    esac
done

if [ "$windows" = 1 ]; then
    build=$out/windows
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" >/dev/null
    fi
    cmake --build "$build" -j "$jobs" --target vorlin_soak >/dev/null
    work=$build/soak
    mkdir -p "$work"
    # Relative paths: Wine maps the working directory to a drive.
    cd "$build"
    exec "$build/wine-run.sh" tests/soak/vorlin_soak.exe $lateness "$seconds" soak
else
    build=$out/release
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    cmake --build "$build" -j "$jobs" --target vorlin_soak >/dev/null
    work=$build/soak
    mkdir -p "$work"
    exec "$build/tests/soak/vorlin_soak" $lateness "$seconds" "$work"
fi
