#!/usr/bin/env bash
# Generates the large animations of the benchmark set with ImageMagick and gifsicle, and checks
# that each has the properties it stands for (frame count, sizes, palettes, disposal methods).
#
# usage: scripts/make-bench-set.sh [DIRECTORY]   (default out/bench-set)
#
# Files already present are kept (delete one to make it again). The frames of one file are
# drawn in parallel; the content is fixed by seeds, so every run makes the same pictures.
#   photo-30.gif     1920x1080, 30 full frames of photo-like content, each with its own palette
#   moving-60.gif    1920x1080, 60 frames: a full first frame, then small rectangles with a
#                    transparent index where a group of shapes moves
#   noise-200.gif    500x500, 200 full frames of random grey levels (LZW cannot compress them)
#   sprites-200.gif  500x500, a background and 199 sprites of 64x64 with transparency whose
#                    disposal alternates between background (2) and previous (3)
#   screen-240.gif   1280x720, 240 full frames of photo-like content at 20 ms, each with its own
#                    palette, as screen recorders and video converters write them (about 60 MB)
#
# The frames are drawn with as many jobs as there are processors to this process (nproc), so
# running the script under taskset keeps it on those.
set -euo pipefail

out="${1:-out/bench-set}"
mkdir -p "$out"
jobs="$(nproc)"

for tool in convert gifsicle; do
    if ! command -v "$tool" >/dev/null; then
        echo "make-bench-set: $tool is missing (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
done

# A scratch directory per file, removed whatever happens.
scratch="$(mktemp -d "${TMPDIR:-/tmp}/vorlin-bench-set.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# ---- checks, from gifsicle --info ----

fail() {
    echo "make-bench-set: $1" >&2
    exit 1
}

# Number of images of a file.
image_count() { gifsicle --info "$1" | grep -c '^  + image #'; }

check_photo() {
    local info
    info="$(gifsicle --info "$1")"
    [ "$(grep -c '^  + image #[0-9]* 1920x1080$' <<<"$info")" -eq 30 ] ||
        fail "$1: want 30 full frames of 1920x1080"
    grep -q 'logical screen 1920x1080' <<<"$info" || fail "$1: want a 1920x1080 screen"
    # Frame 0 uses the global table, made from its own colours; every later frame has its own.
    [ "$(grep -c 'local color table \[256\]' <<<"$info")" -eq 29 ] ||
        fail "$1: want a local palette of 256 colours on frames 1 to 29"
}

check_moving() {
    local info small transparent
    info="$(gifsicle --info "$1")"
    [ "$(image_count "$1")" -eq 60 ] || fail "$1: want 60 frames"
    grep -q '^  + image #0 1920x1080$' <<<"$info" || fail "$1: want a full first frame"
    # Later frames: a rectangle far smaller than the screen, with a transparent index.
    small="$(grep '^  + image #' <<<"$info" | tail -n +2 |
        awk '{ split($4, s, "x"); if (s[1] * s[2] <= 1920 * 1080 / 20) n++ } END { print n + 0 }')"
    transparent="$(grep '^  + image #' <<<"$info" | tail -n +2 | grep -c 'transparent' || true)"
    [ "$small" -eq 59 ] || fail "$1: want 59 small rectangles, have $small"
    [ "$transparent" -eq 59 ] || fail "$1: want 59 frames with transparency, have $transparent"
}

check_noise() {
    local info bytes
    info="$(gifsicle --info "$1")"
    [ "$(grep -c '^  + image #[0-9]* 500x500$' <<<"$info")" -eq 200 ] ||
        fail "$1: want 200 full frames of 500x500"
    # Incompressible: the file is at least 90 % of one byte per pixel.
    bytes="$(stat -c %s "$1")"
    [ "$bytes" -ge $((200 * 500 * 500 * 9 / 10)) ] || fail "$1: compresses too well ($bytes bytes)"
}

check_sprites() {
    local info
    info="$(gifsicle --info "$1")"
    [ "$(image_count "$1")" -eq 200 ] || fail "$1: want 200 frames"
    grep -q '^  + image #0 500x500$' <<<"$info" || fail "$1: want a full first frame"
    [ "$(grep -c '^  + image #[0-9]* 64x64 at .* transparent' <<<"$info")" -eq 199 ] ||
        fail "$1: want 199 transparent sprites of 64x64"
    [ "$(grep -c 'disposal background' <<<"$info")" -ge 99 ] || fail "$1: want disposal 2"
    [ "$(grep -c 'disposal previous' <<<"$info")" -ge 99 ] || fail "$1: want disposal 3"
}

check_screen() {
    local info bytes
    info="$(gifsicle --info "$1")"
    [ "$(grep -c '^  + image #[0-9]* 1280x720$' <<<"$info")" -eq 240 ] ||
        fail "$1: want 240 full frames of 1280x720"
    grep -q 'logical screen 1280x720' <<<"$info" || fail "$1: want a 1280x720 screen"
    [ "$(grep -c 'local color table \[256\]' <<<"$info")" -eq 239 ] ||
        fail "$1: want a local palette of 256 colours on frames 1 to 239"
    [ "$(grep -c 'delay 0.02s' <<<"$info")" -eq 240 ] || fail "$1: want 20 ms on every frame"
    bytes="$(stat -c %s "$1")"
    [ "$bytes" -ge $((30 << 20)) ] && [ "$bytes" -le $((70 << 20)) ] ||
        fail "$1: want 30 to 70 MB, have $bytes bytes"
}

# ---- the files ----

make_photo() {
    local dir="$scratch/photo"
    mkdir -p "$dir"
    # Plasma with grain, quantised per frame with dithering: noisy indices like a photograph's.
    seq 0 29 | xargs -P "$jobs" -I{} convert -size 1920x1080 -seed '1{}' plasma:fractal \
        -attenuate 0.4 +noise Gaussian -colors 256 "$dir/{}.gif"
    # Frames with different colours keep their own tables (gifsicle warns that it does so).
    gifsicle --loopcount=forever -d 10 $(seq -f "$dir/%g.gif" 0 29) 2>/dev/null >"$dir/out.gif"
    mv "$dir/out.gif" "$1"
}

make_moving() {
    local dir="$scratch/moving"
    mkdir -p "$dir"
    # A smooth background with one palette; the shapes are mapped to it without dithering, so
    # the pixels that do not change stay identical and gifsicle can cut them away.
    convert -size 1920x1080 -seed 11 plasma:fractal -blur 0x8 +dither -colors 200 "$dir/bg.gif"
    convert "$dir/bg.gif" -unique-colors "$dir/palette.gif"
    draw_frame() {
        local i="$1" dir="$2" x y
        x=$((150 + i * 27))
        y=$((300 + (i % 20) * 18))
        convert "$dir/bg.gif" -fill orange -stroke black -strokewidth 3 \
            -draw "circle $x,$y $((x + 50)),$y" -fill skyblue \
            -draw "rectangle $((x + 70)),$((y - 30)) $((x + 150)),$((y + 40))" \
            +dither -remap "$dir/palette.gif" "$dir/f$i.gif"
    }
    export -f draw_frame
    seq 0 59 | xargs -P "$jobs" -I{} bash -c 'draw_frame "$@"' _ {} "$dir"
    # -O2 stores each frame as the rectangle that changed, unchanged pixels transparent.
    gifsicle -O2 --loopcount=forever -d 4 $(seq -f "$dir/f%g.gif" 0 59) >"$dir/out.gif"
    mv "$dir/out.gif" "$1"
}

make_noise() {
    local dir="$scratch/noise"
    mkdir -p "$dir"
    # Eight runs of 25 frames each; every frame draws fresh noise.
    seq 0 7 | xargs -P "$jobs" -I{} convert -size 500x500 xc: -duplicate 24 -seed '2{}' \
        +noise Random -colorspace Gray "$dir/{}.gif"
    gifsicle --loopcount=forever -d 4 $(seq -f "$dir/%g.gif" 0 7) >"$dir/out.gif"
    mv "$dir/out.gif" "$1"
}

make_sprites() {
    local dir="$scratch/sprites" args=() i x y
    mkdir -p "$dir"
    convert -size 500x500 gradient:navy-gold "$dir/bg.gif"
    convert -size 64x64 xc:none -fill red -stroke white -strokewidth 2 \
        -draw "circle 32,32 32,6" "$dir/s0.gif"
    convert -size 64x64 xc:none -fill lime -stroke black -draw "rectangle 8,8 56,56" "$dir/s1.gif"
    convert -size 64x64 xc:none -fill magenta -draw "polygon 32,2 62,62 2,62" "$dir/s2.gif"
    args=(--loopcount=forever -d 4 "$dir/bg.gif")
    for i in $(seq 1 199); do
        x=$(((i * 37) % 436))
        y=$(((i * 23 + (i / 10) * 11) % 436))
        if [ $((i % 2)) -eq 1 ]; then
            args+=(--disposal background)
        else
            args+=(--disposal previous)
        fi
        args+=(-p "$x,$y" "$dir/s$((i % 3)).gif")
    done
    # The sprites' tables differ from the background's; gifsicle warns about the background.
    gifsicle "${args[@]}" 2>/dev/null >"$dir/out.gif"
    mv "$dir/out.gif" "$1"
}

make_screen() {
    local dir="$scratch/screen"
    mkdir -p "$dir"
    # One smooth plasma larger than the screen; each frame is a window that drifts across it
    # with grain of its own, quantised without dithering: a palette per frame, and pixels that
    # change everywhere from one frame to the next, as in a camera pan.
    convert -size 1600x900 -seed 31 plasma:fractal -blur 0x3 "$dir/base.png"
    screen_frame() {
        local i="$1" dir="$2"
        convert "$dir/base.png" -crop "1280x720+$((i * 4 % 320))+$((i * 3 % 180))" +repage \
            -seed "3$i" -attenuate 0.06 +noise Gaussian +dither -colors 256 "$dir/f$i.gif"
    }
    export -f screen_frame
    seq 0 239 | xargs -P "$jobs" -I{} bash -c 'screen_frame "$@"' _ {} "$dir"
    # Full frames, each keeping its own table (gifsicle warns that it does so).
    gifsicle --loopcount=forever -d 2 $(seq -f "$dir/f%g.gif" 0 239) 2>/dev/null >"$dir/out.gif"
    mv "$dir/out.gif" "$1"
}

# Makes the files that are missing, all at once, then checks every file.
pids=()
for name in photo moving noise sprites screen; do
    case "$name" in
        photo) file="$out/photo-30.gif" ;;
        moving) file="$out/moving-60.gif" ;;
        noise) file="$out/noise-200.gif" ;;
        sprites) file="$out/sprites-200.gif" ;;
        screen) file="$out/screen-240.gif" ;;
    esac
    if [ ! -s "$file" ]; then
        echo "make-bench-set: making $file"
        "make_$name" "$file" &
        pids+=($!)
    fi
done
for pid in "${pids[@]}"; do
    wait "$pid" || fail "generation failed"
done

check_photo "$out/photo-30.gif"
check_moving "$out/moving-60.gif"
check_noise "$out/noise-200.gif"
check_sprites "$out/sprites-200.gif"
check_screen "$out/screen-240.gif"
echo "make-bench-set: $out holds the five large animations"
