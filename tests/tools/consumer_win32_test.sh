#!/usr/bin/env bash
# Installs the Windows build into a prefix inside the build tree, checks the install, then builds
# the hosts in consumer-win32/ against the installed header and import library and runs them
# under Wine: once with a plain compiler command line, once through find_package(Vorlin).
#
#   consumer_win32_test.sh CMAKE BUILD_DIR WORK_DIR CONSUMER_SOURCE CC CXX TOOLCHAIN GENERATOR
#                          MAKE RUN FIXTURE
#
# RUN runs a Windows program (the build's wine-run.sh); FIXTURE is a 20 x 10 animation, red then
# green.
set -euo pipefail
cmake=$1 build=$2 work=$3 source=$4 cc=$5 cxx=$6 toolchain=$7 generator=$8 make_program=$9
run=${10} fixture=${11}

fail() { echo "consumer_win32_test: $*" >&2; exit 1; }

rm -rf "$work"
prefix=$work/prefix
mkdir -p "$work/plain"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

for file in bin/Vorlin.dll bin/vorlin-play.exe include/vorlin.h lib/Vorlin.dll.a lib/Vorlin.def \
            README-Windows.txt LICENSE.txt \
            include/vesk/Graphics/ANIMATION.h lib/libvesk_graphics.a \
            lib/cmake/Vorlin/VorlinConfig.cmake lib/cmake/Vorlin/VorlinTargets.cmake; do
    [ -e "$prefix/$file" ] || fail "the install lacks $file"
done
[ ! -e "$prefix/bin/vorlin-frames.exe" ] || fail "the install holds vorlin-frames.exe"

cp "$fixture" "$work/animation.gif"
# A Windows program finds its DLLs beside it.
play() {
    local dir=$1 exe=$2
    cp "$prefix/bin/Vorlin.dll" "$dir/"
    (cd "$dir" && "$run" "./$exe" ../animation.gif) || fail "$exe failed"
}

echo "--- plain command line"
"$cc" -std=c11 -Wall -Wextra -Werror -pedantic -I"$prefix/include" "$source/host.c" \
    -L"$prefix/lib" -lVorlin -lgdi32 -o "$work/plain/c_host.exe"
"$cxx" -std=c++20 -Wall -Wextra -Werror -pedantic -I"$prefix/include" -I"$source" \
    "$source/host.cpp" -L"$prefix/lib" -lVorlin -lgdi32 -static-libgcc -static-libstdc++ -o "$work/plain/cxx_host.exe"
play "$work/plain" c_host.exe
play "$work/plain" cxx_host.exe

echo "--- the host of README-Windows.txt (docs/windows.md)"
awk '/^```c$/ { inside = 1; next } /^```$/ { if (inside) exit } inside' \
    "$prefix/README-Windows.txt" >"$work/plain/readme_host.c"
[ -s "$work/plain/readme_host.c" ] || fail "README-Windows.txt holds no C host"
"$cc" -std=c11 -Wall -Wextra -Werror -I"$prefix/include" "$work/plain/readme_host.c" \
    -L"$prefix/lib" -lVorlin -lgdi32 -o "$work/plain/readme_host.exe"

echo "--- find_package(Vorlin)"
"$cmake" -S "$source" -B "$work/cmake" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVorlin_DIR="$prefix/lib/cmake/Vorlin" \
    >"$work/configure.log" || { cat "$work/configure.log"; fail "configure failed"; }
"$cmake" --build "$work/cmake" >"$work/build.log" || { cat "$work/build.log"; fail "build failed"; }
play "$work/cmake" c_host.exe
play "$work/cmake" cxx_host.exe
echo "consumer_win32_test: passed"
