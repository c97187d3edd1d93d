#!/usr/bin/env bash
# Installs the built project into a prefix inside the build tree, then builds and runs the
# small hosts in consumer/ against the installed package: through pkg-config (run once with
# LD_LIBRARY_PATH, once linked with an rpath) and through find_package(Vorlin); then runs the
# installed tools.
#
#   consumer_test.sh CMAKE BUILD_DIR WORK_DIR CONSUMER_SOURCE CC CXX SANITIZE MAKE GENERATOR
#                    LIBDIR [PREFIX TOOLS_PREFIX]
#
# LIBDIR is the libraries' directory below the prefix (CMAKE_INSTALL_LIBDIR). With PREFIX and
# TOOLS_PREFIX, the trees unpacked there are used instead of installing BUILD_DIR: the library
# and its development files under PREFIX, the tools and the sample under TOOLS_PREFIX, which
# then find the library through LD_LIBRARY_PATH.
set -euo pipefail
cmake=$1 build=$2 work=$3 source=$4 cc=$5 cxx=$6 sanitize=$7 make_program=$8 generator=$9
libdir=${10} prefix=${11:-} tools_prefix=${12:-}

rm -rf "$work"
mkdir -p "$work"
tools_env=()
if [ -z "$prefix" ]; then
    prefix=$work/prefix
    tools_prefix=$prefix
    "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"
else
    tools_env=(env "LD_LIBRARY_PATH=$prefix/$libdir")
fi

fail() { echo "consumer_test: $*" >&2; exit 1; }

# What the install must hold.
for file in "$libdir/libvorlin.so" "$libdir/libvorlin.so.1" include/vorlin.h \
            include/vesk/Graphics/ANIMATION.h include/vesk/Graphics/Raster.h \
            "$libdir/libvesk_graphics.a" "$libdir/pkgconfig/vorlin.pc" \
            "$libdir/cmake/Vorlin/VorlinConfig.cmake" \
            "$libdir/cmake/Vorlin/VorlinConfigVersion.cmake" \
            "$libdir/cmake/Vorlin/VorlinTargets.cmake"; do
    [ -e "$prefix/$file" ] || fail "the install lacks $file"
done
for file in bin/vorlin-play bin/vorlin-frames share/vorlin/sample.gif \
            share/man/man1/vorlin-play.1.gz share/man/man1/vorlin-frames.1.gz; do
    [ -e "$tools_prefix/$file" ] || fail "the install lacks $file"
done
soname=$(objdump -p "$prefix/$libdir/libvorlin.so" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libvorlin.so.1 ] || fail "SONAME: have '$soname', want libvorlin.so.1"

# The sanitizer builds need the hosts built with the same runtime as the library.
flags=""
if [ -n "$sanitize" ]; then flags="-fsanitize=$sanitize -fno-omit-frame-pointer"; fi

sample=$tools_prefix/share/vorlin/sample.gif
# The sample is 80 x 48 with the top sky colour at its top-left corner.
run_c_host() { "$@" "$sample" 40 24 70,130,210; }

echo "--- through pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
version=$(pkg-config --modversion vorlin)
[ "$version" = 1.0.0 ] || fail "pkg-config version: have '$version', want 1.0.0"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror $flags "$source/host.c" -o "$work/c_host_pc" \
    $(pkg-config --cflags --libs vorlin) -pthread
LD_LIBRARY_PATH=$prefix/$libdir run_c_host "$work/c_host_pc"
# Linked with the library's directory as its rpath, the host runs without LD_LIBRARY_PATH.
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror $flags "$source/host.c" -o "$work/c_host_rpath" \
    $(pkg-config --cflags --libs vorlin) -pthread \
    -Wl,-rpath,"$(pkg-config --variable=libdir vorlin)"
(unset LD_LIBRARY_PATH; run_c_host "$work/c_host_rpath")

echo "--- through find_package"
"$cmake" -S "$source" -B "$work/build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/configure.log"
"$cmake" --build "$work/build" >"$work/build.log"
run_c_host "$work/build/c_host"
"$work/build/cxx_host" "$sample" 80 48

echo "--- the installed tools find the installed library"
set +e
"${tools_env[@]}" "$tools_prefix/bin/vorlin-play" "$work/missing.gif" 2>"$work/play.err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "installed vorlin-play: have exit code $status, want 1 ($(cat "$work/play.err"))"
"${tools_env[@]}" "$tools_prefix/bin/vorlin-frames" "$sample" "$work/frames" 2>&1
[ -s "$work/frames/0000.png" ] || fail "installed vorlin-frames wrote no 0000.png"
echo "consumer_test: passed"
