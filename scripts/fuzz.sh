#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 under ASan+UBSan into out/fuzz and runs each for a
# bounded time, starting from the merged seeds: tests/fuzz-corpus/, the library tests' fixture
# GIFs and, when present, ../shared/corpus/{valid,damaged}. Fails on any crash, leak, timeout
# (one input running longer than FUZZ_TIMEOUT seconds) or an input needing more than
# FUZZ_RSS_MB of memory; the inputs that did it are in out/fuzz/artifacts/ and printed.
#
#   bash scripts/fuzz.sh                         the CI run: FUZZ_SECONDS=50 per target
#   FUZZ_SECONDS=1800 FUZZ_JOBS=8 bash scripts/fuzz.sh   a longer run on 8 processes per target
#   bash scripts/fuzz.sh fuzz_open               only the targets named
# The corpus grows in out/fuzz/corpus/<target>/ from run to run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${VORLIN_FUZZ_OUT:-$root/out/fuzz}
seconds=${FUZZ_SECONDS:-50}
jobs=${FUZZ_JOBS:-1}
timeout=${FUZZ_TIMEOUT:-1}
# The library may hold 512 MiB of decoded images and 512 MiB of composed frames at once; ASan's
# quarantine, shadow memory and libFuzzer's own state come on top.
rss_mb=${FUZZ_RSS_MB:-2560}
max_len=${FUZZ_MAX_LEN:-65536}
build_jobs=${VORLIN_JOBS:-$(nproc)}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(fuzz_reader fuzz_loadgif_scale fuzz_open)
fi

echo "=== fuzz: configure and build"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIN_SANITIZE=address,undefined -DVORLIN_FUZZ=ON \
    >/dev/null
cmake --build "$out" -j "$build_jobs" --target "${targets[@]}" vorlin_make_fixtures

# Seeds: the regression inputs, the fixtures the library tests play and the real-file corpus.
seeds=("$root/tests/fuzz-corpus" "$out/seeds")
# Artifacts of an earlier run are dropped: keep what is worth keeping in tests/fuzz-corpus/.
rm -rf "$out/artifacts" "$out"/fuzz-*.log
mkdir -p "$out/seeds" "$out/artifacts"
(cd "$out" && tests/library/vorlin_make_fixtures seeds >/dev/null)
for dir in "$root/../shared/corpus/valid" "$root/../shared/corpus/damaged"; do
    if [ -d "$dir" ]; then
        seeds+=("$dir")
    fi
done

# Leaks are reported by libFuzzer's own detector; ASan stops at the first error.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
options=(-dict="$root/fuzz/gif.dict" -max_len="$max_len" -timeout="$timeout"
         -rss_limit_mb="$rss_mb" -max_total_time="$seconds" -print_final_stats=1
         -artifact_prefix="$out/artifacts/")

status=0
for target in "${targets[@]}"; do
    corpus="$out/corpus/$target"
    log="$out/$target.log"
    mkdir -p "$corpus"
    echo "=== fuzz: $target for ${seconds}s on $jobs process(es)"
    # Every kept regression input must pass within the same limits first (merging, below,
    # passes over inputs that fail).
    if ! (cd "$out" && "$out/fuzz/$target" "${options[@]}" -runs=0 "$root/tests/fuzz-corpus" \
            >"$log" 2>&1); then
        echo "$target failed on an input of tests/fuzz-corpus:"
        grep -E -A40 'ERROR|Timeout|out-of-memory' "$log" | head -n 60
        status=1
        continue
    fi
    # Merging keeps the inputs that add coverage; the seeds themselves stay where they are.
    if ! "$out/fuzz/$target" -merge=1 "${options[@]:0:4}" "$corpus" "${seeds[@]}" \
            >>"$log" 2>&1; then
        echo "$target failed while merging its seeds:"
        tail -n 60 "$log"
        status=1
        continue
    fi
    if [ "$jobs" -gt 1 ]; then
        run=(-jobs="$jobs" -workers="$jobs")
    else
        run=()
    fi
    if (cd "$out" && "$out/fuzz/$target" "${options[@]}" "${run[@]}" "$corpus" >>"$log" 2>&1); then
        grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|Done [0-9]+ runs' "$log" |
            tail -n 3 || true
    else
        echo "$target failed:"
        tail -n 80 "$log"
        for fuzz_log in "$out"/fuzz-*.log; do
            [ -e "$fuzz_log" ] && grep -l -E 'ERROR|SUMMARY|Timeout|out-of-memory' "$fuzz_log" |
                xargs -r tail -n 60
        done
        status=1
    fi
done

artifacts=$(find "$out/artifacts" -type f | sort)
if [ -n "$artifacts" ]; then
    echo "=== fuzz: inputs that failed (keep each in tests/fuzz-corpus/ with a name saying what"
    echo "    it does once the fault is fixed):"
    echo "$artifacts"
    status=1
fi
if [ "$status" -eq 0 ]; then echo "fuzz: all targets passed"; else echo "fuzz: failures"; fi
exit "$status"
