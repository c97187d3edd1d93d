#!/usr/bin/env bash
# Where one processor's time goes while LoadGif decodes and composes a file, from memory, with
# SetDecodeThreads(1):
#   bash scripts/profile-breakdown.sh FILE...
# Builds vorlin_profile in the Release configuration (out/bench, as scripts/bench.sh does), then
# for each file times it alone, profiles it under perf record, and prints a table: category, share
# of LoadGif's samples, and that share of the median ms per call of the timing run.
#
# Settings: VORLIN_BENCH_CPU (the one processor the build and the runs are pinned to, default 2),
# VORLIN_PROFILE_CALLS (LoadGif calls per run, default 20), VORLIN_PROFILE_FREQ (samples per
# second, default 1000), VORLIN_OUT (default out), PERF (default /usr/bin/perf). Needs python3
# and the right to profile the kernel (root, or perf_event_paranoid -1).
#
# How the samples are chosen and classified:
# - The event is cpu-clock, time on the processor, kernel included: page faults and munmap cost
#   time in the kernel on behalf of the code. perf record itself runs under taskset, so that the
#   workload, its child, shares the processor with perf's own small work: run the other way
#   round (taskset as perf's child, one exec more), perf's unwinder lost the caller of memcpy and
#   memset in about half of the runs tried here.
# - Only samples taken inside a LoadGif call count: vorlin_profile writes every call's start and
#   end in CLOCK_MONOTONIC, and perf stamps the samples with that clock (-k). The file's reading,
#   start-up and the destruction of each set fall outside; the destruction's time is reported
#   separately by vorlin_profile.
# - Call stacks come from --call-graph dwarf. They do not reach up to LoadGif: the LZW decoder's
#   frame is larger than the largest stack copy perf can take, so unwinding stops there. Nothing
#   here relies on the whole stack; the classification reads the leaf end only:
#   * A sample in the kernel is a page fault when its kernel stack passes through the fault
#     handler (asm_exc_page_fault and below: clearing, allocating and charging pages, lru, ...),
#     allocation and freeing when it is inside munmap, brk, mmap, mremap or madvise, and other
#     (timer interrupts, scheduling) otherwise. For page faults the table also shows where in
#     user space they were taken, classified as below.
#   * A sample in user space goes by its innermost frame that is neither a libc string function
#     (memcpy, memmove, memset, ...) nor a std:: template: those belong to their caller. The
#     allocator (malloc, free, operator new and delete, their internals) is allocation wherever
#     it is called from. Then by name: vesk::gif functions of the LZW decoder (a name with Lzw
#     or Decode in it, Decode<...>, DecodeLzwAndClear, DecodeTask::Run) are LZW decoding; other
#     vesk::gif functions are reading the file structure; vesk::compose and the other vesk
#     functions (the bitmaps, the frames, LoadGif itself) are palette expansion and composing;
#     the rest, and stacks that end in a string function, are other, whose largest symbols are
#     listed under it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${VORLIN_OUT:-$root/out}
cpu=${VORLIN_BENCH_CPU:-2}
calls=${VORLIN_PROFILE_CALLS:-20}
freq=${VORLIN_PROFILE_FREQ:-1000}
perf=${PERF:-/usr/bin/perf}

if [ $# -eq 0 ]; then
    echo "usage: $0 FILE..." >&2
    exit 2
fi

cmake -S "$root" -B "$out/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
taskset -c "$cpu" cmake --build "$out/bench" -j "$(taskset -c "$cpu" nproc)" \
    --target vorlin_profile >/dev/null
tool=$out/bench/bench/vorlin_profile

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The classifier: python3 -c "$classifier" MARKS MEDIAN_MS < perf script output; prints the table.
classifier=$(cat <<'EOF'
import re
import sys
from collections import defaultdict

marks = sorted(tuple(int(v) for v in line.split()) for line in open(sys.argv[1]) if line.strip())
median = float(sys.argv[2])

FAULT = {"asm_exc_page_fault", "exc_page_fault", "do_user_addr_fault", "handle_mm_fault"}
MEMORY_CALL = re.compile(r"^(__x64_sys_|__do_sys_|__se_sys_|__ia32_sys_)"
                         r"(munmap|brk|mmap|mremap|madvise)$|^(__vm_munmap|do_vmi_munmap)$")
STRING = re.compile(r"^(__GI_|__)?(memcpy|memmove|mempcpy|memset|bzero|memcmp|wmemset)(_\w*)?$"
                    r"|^__(memcpy|memmove|mempcpy|memset|memcmp)_\w+$")
ALLOCATOR = re.compile(r"^(__libc_|__GI___libc_)?(malloc|free|cfree|calloc|realloc|memalign|"
                       r"posix_memalign|aligned_alloc)$|^(_int_|malloc_|tcache_|arena_)\w*$|"
                       r"^(sysmalloc|systrim|heap_trim|unlink_chunk|alloc_perturb|"
                       r"__default_morecore|__morecore|__brk|__sbrk|brk|sbrk|__munmap|munmap|"
                       r"__mmap|mmap|mmap64|__mremap|mremap|__madvise|madvise)$|"
                       r"^operator (new|delete)")

LZW, COMPOSE, STRUCTURE, ALLOC, FAULTS, OTHER = (
    "LZW decoding", "palette expansion, composing", "reading the file structure",
    "allocation and freeing", "page faults", "other")


def name_of(symbol):
    # The function's qualified name without its parameters.
    symbol = symbol.replace("(anonymous namespace)", "{anon}")
    return symbol.split("(", 1)[0].split("@", 1)[0]


def user_category(frames):
    # frames: user-space symbols, innermost first. Returns (category, symbol).
    for symbol in frames:
        name = name_of(symbol)
        if STRING.match(name) or name.startswith("std::"):
            continue
        if ALLOCATOR.match(name):
            return ALLOC, symbol
        if name.startswith("vesk::gif::"):
            last = name[len("vesk::gif::"):]
            if re.search(r"Lzw|Decode", last) and not re.search(r"DecodeThreads$", last):
                return LZW, symbol
            return STRUCTURE, symbol
        if name.startswith("vesk::") and not name.startswith("vesk::platform::"):
            return COMPOSE, symbol
        return OTHER, symbol
    return OTHER, frames[0] if frames else "[no user frame]"


def category(kernel, user):
    if kernel:
        if FAULT & set(kernel):
            return FAULTS, user_category(user)[0]
        if any(MEMORY_CALL.match(s) for s in kernel):
            return ALLOC, None
        return OTHER, "[kernel] " + kernel[0]
    kind, symbol = user_category(user)
    return kind, symbol


def inside(t):
    lo, hi = 0, len(marks)
    while lo < hi:
        mid = (lo + hi) // 2
        if marks[mid][1] < t:
            lo = mid + 1
        else:
            hi = mid
    return lo < len(marks) and marks[lo][0] <= t


totals = defaultdict(float)
detail = defaultdict(lambda: defaultdict(float))
everything = kept = 0.0
samples = 0
header = re.compile(r"^\S.*?\s(\d+)\.(\d+):\s+(\d+)\s*$")
frame = re.compile(r"^\s+[0-9a-f]+ (.*) \((.*)\)$")


def flush(stamp, period, kernel, user):
    global everything, kept, samples
    if stamp is None:
        return
    everything += period
    if not inside(stamp):
        return
    kept += period
    samples += 1
    kind, sub = category(kernel, user)
    totals[kind] += period
    if sub is not None and kind in (FAULTS, OTHER):
        detail[kind][sub] += period


stamp = period = None
kernel, user = [], []
for line in sys.stdin:
    m = header.match(line)
    if m:
        flush(stamp, period, kernel, user)
        stamp = int(m.group(1)) * 1000000000 + int(m.group(2).ljust(9, "0")[:9])
        period = float(m.group(3))
        kernel, user = [], []
        continue
    m = frame.match(line)
    if m and stamp is not None:
        symbol, dso = m.groups()
        (kernel if dso.startswith("[kernel") else user).append(symbol)
flush(stamp, period, kernel, user)

if kept == 0:
    sys.exit("no sample inside LoadGif")
print(f"{'category':<42}{'%':>7}{'ms/call':>10}")
order = [LZW, COMPOSE, STRUCTURE, ALLOC, FAULTS, OTHER]
for kind in order:
    share = totals[kind] / kept
    print(f"{kind:<42}{100 * share:>7.1f}{share * median:>10.2f}")
    parts = sorted(detail[kind].items(), key=lambda item: -item[1])
    if kind == OTHER:
        parts = parts[:4]
    for sub, weight in parts:
        if weight / kept >= 0.001:
            label = ("taken in " + sub) if kind == FAULTS else sub[:40]
            print(f"  {label:<40}{100 * weight / kept:>7.1f}{weight / kept * median:>10.2f}")
print(f"{'total':<42}{100.0:>7.1f}{median:>10.2f}")
print(f"({samples} samples inside LoadGif, {100 * kept / everything:.0f}% of the profiled run)")
EOF
)

for file in "$@"; do
    echo "== $file"
    # The timing run: no profiler attached.
    timing=$(taskset -c "$cpu" "$tool" "$file" "$calls")
    sed "s/^/timing:   /" <<<"$timing"
    median=$(sed -n 's/^LoadGif ms per call: median \([0-9.]*\) .*/\1/p' <<<"$timing")
    taskset -c "$cpu" "$perf" record -q -e cpu-clock -F "$freq" -k CLOCK_MONOTONIC \
        --call-graph dwarf -o "$work/perf.data" -- "$tool" "$file" "$calls" \
        --marks "$work/marks" >"$work/profiled"
    sed -n 's/^LoadGif/profiled: LoadGif/p' "$work/profiled"
    "$perf" script -i "$work/perf.data" --ns -F comm,tid,time,period,ip,sym,dso 2>/dev/null |
        python3 -c "$classifier" "$work/marks" "$median"
done
