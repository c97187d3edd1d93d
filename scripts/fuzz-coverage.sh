#!/usr/bin/env bash
# Line coverage of the reader, the decoder, the compositor, the scaler, the playing view's
# painter and the host API's views by the fuzz corpus:
# builds the fuzz targets with clang-14's source-based coverage (no sanitizers) into
# out/fuzz-coverage, runs every input of the corpora once (libFuzzer's -runs=0) and prints
# llvm-cov-14's report.
#
#   bash scripts/fuzz-coverage.sh            the corpora scripts/fuzz.sh grew, plus the seeds
#   bash scripts/fuzz-coverage.sh DIR...     other corpus directories instead
# The HTML version goes to out/fuzz-coverage/html/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/out/fuzz-coverage
fuzz_out=${VORLIN_FUZZ_OUT:-$root/out/fuzz}
build_jobs=${VORLIN_JOBS:-$(nproc)}
targets=(fuzz_reader fuzz_loadgif_scale fuzz_open fuzz_views)

flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIN_FUZZ=ON -DBUILD_TESTING=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$out" -j "$build_jobs" --target "${targets[@]}"

dirs=("$@")
if [ ${#dirs[@]} -eq 0 ]; then
    dirs=("$root/tests/fuzz-corpus")
    for dir in "$fuzz_out/seeds" "$root/../shared/corpus/valid" "$root/../shared/corpus/damaged"; do
        if [ -d "$dir" ]; then dirs+=("$dir"); fi
    done
fi

rm -rf "$out/profiles"
mkdir -p "$out/profiles"
objects=()
for target in "${targets[@]}"; do
    corpora=("${dirs[@]}")
    if [ $# -eq 0 ] && [ -d "$fuzz_out/corpus/$target" ]; then
        corpora=("$fuzz_out/corpus/$target" "${corpora[@]}")
    fi
    echo "=== coverage: $target over ${corpora[*]}"
    (cd "$out" && LLVM_PROFILE_FILE="$out/profiles/$target-%p.profraw" \
        "$out/fuzz/$target" -runs=0 -timeout=10 -rss_limit_mb=4096 "${corpora[@]}" \
        >"$out/$target.log" 2>&1) || { tail -n 40 "$out/$target.log"; exit 1; }
    objects+=(-object "$out/fuzz/$target")
done

# Each target has its own LLVMFuzzerTestOneInput and fuzz/ helpers, so llvm-cov warns that some
# functions have mismatched data; the library's files are compiled once and unaffected.
llvm-profdata-14 merge -sparse "$out"/profiles/*.profraw -o "$out/fuzz.profdata"
source_dir=$root/include/vesk/Graphics/Source
sources=("$source_dir/GifReader.cpp" "$source_dir/Lzw.cpp" "$source_dir/InputStream.cpp"
         "$source_dir/Compose.cpp" "$source_dir/ImageSet.cpp" "$source_dir/Scale.cpp"
         "$source_dir/Playback.cpp" "$root/library/Views.cpp")
# llvm-cov wants the first binary bare and the others after -object.
llvm-cov-14 report "${objects[@]:1}" -instr-profile="$out/fuzz.profdata" "${sources[@]}"
llvm-cov-14 show "${objects[@]:1}" -instr-profile="$out/fuzz.profdata" -format=html \
    -output-dir="$out/html" "${sources[@]}" >/dev/null
echo "html report: $out/html/index.html"
