#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 under ASan+UBSan into out/fuzz and runs each for a
# bounded time, starting from the merged seeds: tests/fuzz-corpus/, the library tests' fixture
# GIFs and, when present, ../shared/corpus/{valid,damaged}. A failure is any crash, sanitizer
# report, leak, timeout (one input running longer than FUZZ_TIMEOUT seconds) or an input needing
# more than FUZZ_RSS_MB of memory.
#
#   bash scripts/fuzz.sh                         the CI run: FUZZ_SECONDS=50 per target
#   FUZZ_SECONDS=3600 FUZZ_JOBS=8 bash scripts/fuzz.sh   a campaign: 8 processes per target
#   FUZZ_PARALLEL=1 ... bash scripts/fuzz.sh     the targets side by side instead of in turn
#   bash scripts/fuzz.sh fuzz_open               only the targets named
#
# A fuzzing process that stops on a failure is started again for the time left (at most
# FUZZ_RESTARTS times, default 20).
#
# First every target replays tests/fuzz-corpus/ within the limits; then each is fuzzed, whatever
# happened to the others. Afterwards each target's corpus in out/fuzz/corpus/<target>/ is
# merged down to the inputs that add coverage (it grows from run to run), and the script prints
# per target the executions and the coverage edges and features before and after, then every
# failing input with the first lines of its report (inputs in out/fuzz/artifacts/<target>/).
# It exits non-zero when anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${VORLIN_FUZZ_OUT:-$root/out/fuzz}
seconds=${FUZZ_SECONDS:-50}
jobs=${FUZZ_JOBS:-1}
parallel=${FUZZ_PARALLEL:-0}
timeout=${FUZZ_TIMEOUT:-1}
# The library may hold 512 MiB of decoded images and 512 MiB of composed frames at once; ASan's
# quarantine, shadow memory and libFuzzer's own state come on top.
rss_mb=${FUZZ_RSS_MB:-2560}
max_len=${FUZZ_MAX_LEN:-65536}
restarts=${FUZZ_RESTARTS:-20}
build_jobs=${VORLIN_JOBS:-$(nproc)}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(fuzz_reader fuzz_loadgif_scale fuzz_open fuzz_decoder fuzz_views)
fi

echo "=== fuzz: configure and build"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIN_SANITIZE=address,undefined -DVORLIN_FUZZ=ON \
    >/dev/null
cmake --build "$out" -j "$build_jobs" --target "${targets[@]}" vorlin_make_fixtures

# Seeds: the regression inputs, the fixtures the library tests play and the real-file corpus.
seeds=("$root/tests/fuzz-corpus" "$out/seeds")
# What an earlier run left is dropped: keep what is worth keeping in tests/fuzz-corpus/.
rm -rf "$out/artifacts" "$out/run"
mkdir -p "$out/seeds"
(cd "$out" && tests/library/vorlin_make_fixtures seeds >/dev/null)
for dir in "$root/../shared/corpus/valid" "$root/../shared/corpus/damaged"; do
    if [ -d "$dir" ]; then
        seeds+=("$dir")
    fi
done

# Leaks are reported by libFuzzer's own detector; ASan stops at the first error.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
limits=(-dict="$root/fuzz/gif.dict" -max_len="$max_len" -timeout="$timeout"
        -rss_limit_mb="$rss_mb")

# The lines of a libFuzzer or sanitizer log that begin a report of a failure.
report_start='^==[0-9]+== ?ERROR|^==[0-9]+==WARNING: MemorySanitizer|runtime error:|^ALARM:|ERROR: libFuzzer|^MS: [0-9]+ |deadly signal|Test unit written to'

# "edges features" of a merge log: what the inputs merged into an empty directory cover.
merged_coverage() {
    sed -n -E 's/^MERGE-OUTER: [0-9]+ new files with ([0-9]+) new features added; ([0-9]+) new coverage edges.*/\2 \1/p' \
        "$1" | tail -n 1
}

# Every kept regression input must pass within the limits (given a directory, libFuzzer
# enforces them; the merges below pass over inputs that fail). Everything goes to files under
# $out/run/<target>/: log (the replay and the merges), fuzz-<process>-<start>.log (the fuzzing
# processes), status (0 or 1) and before/after (merged coverage).
replay_target() {
    local target=$1
    local dir=$out/run/$target
    mkdir -p "$dir" "$out/artifacts/$target"
    echo "--- replay of tests/fuzz-corpus" >"$dir/log"
    if (cd "$dir" && "$out/fuzz/$target" "${limits[@]}" -artifact_prefix="$out/artifacts/$target/" \
            -runs=0 "$root/tests/fuzz-corpus" >>"$dir/log" 2>&1); then
        echo 0 >"$dir/status"
    else
        echo 1 >"$dir/status"
    fi
}

# Merges, fuzzes and merges again one target.
run_target() {
    local target=$1
    local dir=$out/run/$target
    local corpus=$out/corpus/$target
    local log=$dir/log
    local failed
    failed=$(cat "$dir/status")
    mkdir -p "$corpus"
    local options=("${limits[@]}" -artifact_prefix="$out/artifacts/$target/")

    # The corpus of earlier runs and the seeds, merged into a fresh directory: the coverage
    # they start with.
    echo "--- merge of the seeds" >>"$log"
    rm -rf "$corpus.merged"
    mkdir -p "$corpus.merged"
    if (cd "$dir" && "$out/fuzz/$target" -merge=1 "${options[@]}" "$corpus.merged" "$corpus" \
            "${seeds[@]}" >"$dir/merge-before.log" 2>&1); then
        rm -rf "$corpus"
        mv "$corpus.merged" "$corpus"
    else
        failed=1
    fi
    cat "$dir/merge-before.log" >>"$log"
    merged_coverage "$dir/merge-before.log" >"$dir/before"

    # FUZZ_JOBS fuzzing processes on the shared corpus, each picking up what the others add
    # and logging to fuzz-<process>-<start>.log. One that stops before the time is up (on a
    # failure, whose input is then in the artifacts) is started again for the time left, at
    # most FUZZ_RESTARTS times, so that a long run keeps all its processes busy.
    echo "--- fuzzing for ${seconds}s on $jobs process(es)" >>"$log"
    rm -f "$dir/fuzzing-failed"
    local deadline=$((SECONDS + seconds))
    local process
    for ((process = 0; process < jobs; ++process)); do
        (
            for ((start = 0; start <= restarts; ++start)); do
                left=$((deadline - SECONDS))
                if [ "$left" -le 0 ]; then
                    break
                fi
                if (cd "$dir" && "$out/fuzz/$target" "${options[@]}" -max_total_time="$left" \
                        -print_final_stats=1 "$corpus" \
                        >"$dir/fuzz-$process-$start.log" 2>&1); then
                    break
                fi
                touch "$dir/fuzzing-failed"
            done
        ) &
    done
    wait
    if [ -e "$dir/fuzzing-failed" ]; then
        failed=1
    fi

    echo "--- merge of the corpus" >>"$log"
    rm -rf "$corpus.merged"
    mkdir -p "$corpus.merged"
    if (cd "$dir" && "$out/fuzz/$target" -merge=1 "${options[@]}" "$corpus.merged" "$corpus" \
            >"$dir/merge-after.log" 2>&1); then
        rm -rf "$corpus"
        mv "$corpus.merged" "$corpus"
    else
        failed=1
    fi
    cat "$dir/merge-after.log" >>"$log"
    merged_coverage "$dir/merge-after.log" >"$dir/after"
    echo "$failed" >"$dir/status"
}

echo "=== fuzz: replay of tests/fuzz-corpus"
for target in "${targets[@]}"; do
    replay_target "$target"
done
echo "=== fuzz: ${targets[*]} for ${seconds}s each on $jobs process(es) each$(
    [ "$parallel" = 1 ] && echo ", side by side")"
if [ "$parallel" = 1 ]; then
    pids=()
    for target in "${targets[@]}"; do
        run_target "$target" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || true
    done
else
    for target in "${targets[@]}"; do
        echo "--- $target"
        run_target "$target" || true
    done
fi

status=0
echo "=== fuzz: results"
for target in "${targets[@]}"; do
    dir=$out/run/$target
    executions=0
    for fuzz_log in "$dir"/fuzz-*.log; do
        [ -e "$fuzz_log" ] || continue
        count=$(sed -n -E 's/^stat::number_of_executed_units: ([0-9]+)/\1/p' "$fuzz_log" |
            tail -n 1)
        executions=$((executions + ${count:-0}))
    done
    read -r edges_before features_before <"$dir/before" || true
    read -r edges_after features_after <"$dir/after" || true
    edges_before=${edges_before:-0} features_before=${features_before:-0}
    edges_after=${edges_after:-0} features_after=${features_after:-0}
    inputs=$(find "$out/corpus/$target" -type f | wc -l)
    result=passed
    if [ "$(cat "$dir/status" 2>/dev/null || echo 1)" != 0 ] ||
        [ -n "$(find "$out/artifacts/$target" -type f 2>/dev/null)" ] ||
        grep -q -E "$report_start" "$dir"/log "$dir"/fuzz-*.log 2>/dev/null; then
        result=FAILED
        status=1
    fi
    printf '%s: %s; %d executions; coverage %d -> %d edges (%+d), %d -> %d features (%+d);' \
        "$target" "$result" "$executions" "$edges_before" "$edges_after" \
        $((edges_after - edges_before)) "$features_before" "$features_after" \
        $((features_after - features_before))
    echo " corpus $inputs inputs"
done

# Each failure: the input, then the first lines of the report in the log that holds it.
for target in "${targets[@]}"; do
    dir=$out/run/$target
    for log in "$dir"/log "$dir"/fuzz-*.log; do
        [ -e "$log" ] || continue
        if grep -q -E "$report_start" "$log"; then
            echo "=== fuzz: $target failed, in ${log#"$out"/}:"
            grep -E 'Test unit written to|^artifact_prefix' "$log" | sed 's/^/    /' || true
            first=$(grep -m 1 -n -E "$report_start" "$log" | cut -d: -f1)
            tail -n "+$first" "$log" | grep -v -E '^(#[0-9]+|INFO:|MERGE-)' | head -n 20 || true
        fi
    done
    # A failure that left no report above (a merge that broke, say) still shows its log's end.
    if [ "$(cat "$dir/status" 2>/dev/null || echo 1)" != 0 ] &&
        ! grep -q -E "$report_start" "$dir"/log "$dir"/fuzz-*.log 2>/dev/null; then
        echo "=== fuzz: $target failed; the end of ${dir#"$out"/}/log:"
        tail -n 30 "$dir/log"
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
