#!/usr/bin/env bash
# Makes the .deb of the build tree with cpack, checks its control data and its files, unpacks it
# into a scratch root (dpkg -x) and builds and runs the consumer hosts against what it installs
# under usr/ (consumer_test.sh).
#
#   package_deb_test.sh CPACK BUILD_DIR WORK_DIR VERSION CONSUMER_TEST CMAKE CONSUMER_SOURCE CC CXX
#                       MAKE GENERATOR
set -euo pipefail
cpack=$1 build=$2 work=$3 version=$4 consumer_test=$5 cmake=$6 source=$7 cc=$8 cxx=$9
make_program=${10} generator=${11}

fail() { echo "package_deb_test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/packages/vorlin_"$version"_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "want one vorlin_${version}_*.deb, have: $(ls "$work/packages")"
deb=${debs[0]}

for field in Package:vorlin Version:"$version"; do
    have=$(dpkg-deb -f "$deb" "${field%%:*}")
    [ "$have" = "${field#*:}" ] || fail "${field%%:*}: have '$have', want '${field#*:}'"
done
# The shared library's dependencies come from dpkg-shlibdeps.
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends lacks libc6: $(dpkg-deb -f "$deb" Depends)"

dpkg -x "$deb" "$work/root"
usr=$work/root/usr
for link in lib/libvorlin.so lib/libvorlin.so.1; do
    [ -L "$usr/$link" ] || fail "usr/$link is not a symbolic link"
done
[ "$(readlink "$usr/lib/libvorlin.so")" = libvorlin.so.1 ] || fail "libvorlin.so does not point at libvorlin.so.1"
for file in lib/libvorlin.so."$version" share/doc/vorlin/copyright; do
    [ -f "$usr/$file" ] || fail "the package lacks usr/$file"
done
# Everything the consumer needs, and that the tools find the library, consumer_test.sh checks.
bash "$consumer_test" "$cmake" "$build" "$work/consumer" "$source" "$cc" "$cxx" "" \
    "$make_program" "$generator" "$usr"
echo "package_deb_test: passed"
