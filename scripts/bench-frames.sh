#!/usr/bin/env bash
# Times vorlin-frames writing every frame of a long animation of full frames, against
# ImageMagick's `convert FILE -coalesce frame%04d.png`, each from a cold output directory.
#
# usage: scripts/bench-frames.sh
#
# The animation is made once into out/bench-frames/pan-259.gif: 259 full frames of 500x500, a
# window panning across a plasma picture, each frame with its own palette (about 40 MB).
# VORLIN_BENCH_CPU=LIST (taskset -c, e.g. "4-7") gives the processors of the multi-threaded runs;
# the one-processor runs take the first of them. Without it, the processors 0-3.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${VORLIN_OUT:-$root/out}
list=${VORLIN_BENCH_CPU:-0-3}
first=${list%%[,-]*}

for tool in convert taskset; do
    if ! command -v "$tool" >/dev/null; then
        echo "bench-frames: $tool is missing (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
done

cmake -S "$root" -B "$out/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/bench" -j 4 --target vorlin-frames >/dev/null
frames="$out/bench/tools/vorlin-frames"

gif="$out/bench-frames/pan-259.gif"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/vorlin-bench-frames.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
if [ ! -f "$gif" ]; then
    mkdir -p "$(dirname "$gif")"
    echo "bench-frames: making $gif" >&2
    convert -seed 7 -size 1100x900 plasma:fractal -blur 0x1 "$scratch/base.png"
    crops=()
    for i in $(seq 0 258); do
        crops+=("(" mpr:base -crop "500x500+$((i * 2))+$((i * 3 / 2))" +repage ")")
    done
    convert "$scratch/base.png" -write mpr:base +delete "${crops[@]}" -delay 4 -loop 0 \
        "$scratch/pan.gif"
    mv "$scratch/pan.gif" "$gif"
fi

# Seconds of wall time for the command, run from an empty directory $scratch/run.
timed() {
    rm -rf "$scratch/run"
    mkdir "$scratch/run"
    local start end
    start=$(date +%s.%N)
    (cd "$scratch/run" && "$@" >/dev/null)
    end=$(date +%s.%N)
    local size
    size=$(du -sm "$scratch/run" | cut -f1)
    awk -v s="$start" -v e="$end" -v m="$size" 'BEGIN { printf "%8.2f s  %5d MB\n", e - s, m }'
}

echo "$(basename "$gif"), processors $list (one-processor runs on $first); the machine may be shared"
printf '%-58s' "vorlin-frames, 1 processor, PNG level 1 (default)"
timed taskset -c "$first" "$frames" "$gif" .
printf '%-58s' "vorlin-frames, 1 processor, PNG --compression 6"
timed taskset -c "$first" "$frames" --compression 6 "$gif" .
printf '%-58s' "vorlin-frames, processors $list, PNG level 1 (default)"
timed taskset -c "$list" "$frames" "$gif" .
printf '%-58s' "vorlin-frames, processors $list, --format pam"
timed taskset -c "$list" "$frames" --format pam "$gif" .
printf '%-58s' "convert -coalesce frame%04d.png, 1 processor"
timed taskset -c "$first" convert "$gif" -coalesce frame%04d.png
