#!/usr/bin/env bash
# Runs the side-by-side benchmark: installs what it needs (unless VORLIN_SKIP_DEPS=1), builds the
# Release configuration into out/bench, makes the large animations into out/bench-set and runs
# vorlin_bench on them and on the corpus beside the project. Arguments go to vorlin_bench, e.g.
#   bash scripts/bench.sh --repetitions 11 --filter photo
# VORLIN_BENCH_CPU=LIST pins the build, the making of the set and the run to the processors of
# LIST (taskset -c: "2" for one, "0,1" for exactly two, as the playing views are judged): steadier
# numbers, and on a shared machine the other processors stay free. The library's pool then has
# those processors only.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${VORLIN_OUT:-$root/out}

pin=()
if [ -n "${VORLIN_BENCH_CPU:-}" ]; then
    pin=(taskset -c "$VORLIN_BENCH_CPU")
fi
# nproc counts the processors this process may use, so under taskset the ones of the list.
jobs=${VORLIN_JOBS:-$("${pin[@]}" nproc)}

if [ "${VORLIN_SKIP_DEPS:-0}" != 1 ]; then
    bash scripts/install-deps.sh
fi
cmake -S "$root" -B "$out/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVORLIN_BENCH_SET="$out/bench-set" >/dev/null
"${pin[@]}" cmake --build "$out/bench" -j "$jobs" --target vorlin_bench
if [ ! -x "$out/bench/bench/vorlin_bench" ]; then
    echo "bench: vorlin_bench was not built (are libgif-dev and libstb-dev installed?)" >&2
    exit 1
fi
"${pin[@]}" bash scripts/make-bench-set.sh "$out/bench-set"
"${pin[@]}" "$out/bench/bench/vorlin_bench" --set "$out/bench-set" "$@"
