#!/usr/bin/env bash
# Installs what is needed, builds every configuration and runs the whole test suite:
# native Release (and a minute of playing after its tests), Debug with ASan+UBSan, TSan, and the
# 32-bit and 64-bit Windows builds under Wine (each with a Wine prefix of its own); then runs the
# fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${VORLIN_OUT:-$root/out}
jobs=${VORLIN_JOBS:-$(nproc)}

if [ "${VORLIN_SKIP_DEPS:-0}" != 1 ]; then
    bash scripts/install-deps.sh
fi

status=0
run_config() {
    local name=$1; shift
    echo "=== $name: configure and build"
    cmake -S "$root" -B "$out/$name" -G Ninja "$@" >/dev/null
    cmake --build "$out/$name" -j "$jobs"
    echo "=== $name: test"
    if ! (cd "$out/$name" && ctest --output-on-failure -j "$jobs"); then
        status=1
    fi
}

run_config release -DCMAKE_BUILD_TYPE=Release
# A minute of playing in one process, Release only and with nothing else running, since it
# compares CPU times: the live heap and the CPU per loop must not grow (lateness is left to the
# long runs of scripts/soak.sh).
echo "=== soak: 60 s"
if ! VORLIN_OUT="$out" VORLIN_JOBS="$jobs" bash scripts/soak.sh --no-lateness 60; then
    status=1
fi
run_config asan -DCMAKE_BUILD_TYPE=Debug -DVORLIN_SANITIZE=address,undefined
run_config tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIN_SANITIZE=thread

# Wine creates its prefix on first start; do it once before the tests run in parallel.
run_windows() {
    local name=$1; shift
    echo "=== $name: configure and build"
    cmake -S "$root" -B "$out/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
    cmake --build "$out/$name" -j "$jobs"
    WINEPREFIX="$out/$name/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
        DISPLAY= wineboot --init >/dev/null 2>&1 || true
    WINEPREFIX="$out/$name/wineprefix" wineserver -w || true
    echo "=== $name: test"
    if ! (cd "$out/$name" && ctest --output-on-failure -j "$jobs"); then
        status=1
    fi
}

run_windows windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake"
# The 64-bit build also makes the Windows zip, with the 32-bit build's files beside its own.
run_windows windows-x64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DVORLIN_WINDOWS_PEER_BUILD="$out/windows"

# The fuzz targets under ASan+UBSan, each for a bounded time (about 3 minutes in all).
echo "=== fuzz"
if ! VORLIN_FUZZ_OUT="$out/fuzz" bash scripts/fuzz.sh; then
    status=1
fi

if [ "$status" -eq 0 ]; then echo "all configurations passed"; else echo "some tests failed"; fi
exit "$status"
