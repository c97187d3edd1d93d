#!/usr/bin/env bash
# Makes Vorlin-<version>-win32.zip with cpack, checks what it holds, unpacks it into a scratch
# directory and plays a fixture with its vorlin-play.exe in a window under Wine on Xvfb (the
# window test's "player" case, which finds Vorlin.dll beside the player, as a user's copy does).
#
#   package_zip_test.sh CPACK CMAKE BUILD_DIR WORK_DIR VERSION WITH_XVFB WINE_PREFIX WINDOW_TEST
#                       FIXTURE_DIR
set -euo pipefail
cpack=$1 cmake=$2 build=$3 work=$4 version=$5 with_xvfb=$6 wine_prefix=$7 window_test=$8
fixtures=$9

fail() { echo "package_zip_test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/unpacked"
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
zip=$work/packages/Vorlin-$version-win32.zip
[ -f "$zip" ] || fail "no Vorlin-$version-win32.zip in: $(ls "$work/packages")"
(cd "$work/unpacked" && "$cmake" -E tar xf "$zip")
root=$work/unpacked/Vorlin-$version-win32
for file in bin/Vorlin.dll bin/vorlin-play.exe include/vorlin.h lib/Vorlin.dll.a lib/Vorlin.def \
            README-Windows.txt LICENSE.txt; do
    [ -f "$root/$file" ] || fail "the zip lacks Vorlin-$version-win32/$file"
done
grep -q '^## Windows hosts' "$root/README-Windows.txt" ||
    fail "README-Windows.txt is not the section \"Windows hosts\" of docs/windows.md"
grep -q 'OpenVorlin(dc, 0, 0' "$root/README-Windows.txt" || fail "README-Windows.txt lacks the host"

# The player case writes its own fixture into the directory it is given and drops slow.gif.
cp "$fixtures/slow.gif" "$work/"
cd "$work"
bash "$with_xvfb" "$wine_prefix" "$window_test" "unpacked/Vorlin-$version-win32/bin/Vorlin.dll" . \
    player "unpacked/Vorlin-$version-win32/bin/vorlin-play.exe"
echo "package_zip_test: passed"
