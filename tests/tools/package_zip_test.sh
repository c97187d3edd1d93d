#!/usr/bin/env bash
# Makes Vorlin-<version>-windows.zip with cpack, checks what it holds for each architecture,
# unpacks it into a scratch directory and plays a fixture with each architecture's
# vorlin-play.exe in a window under Wine on Xvfb (the window test's "player" case, which finds
# Vorlin.dll beside the player, as a user's copy does).
#
#   package_zip_test.sh CPACK CMAKE BUILD_DIR WORK_DIR VERSION WITH_XVFB WINE_PREFIX FIXTURE_DIR
#                       ARCH=WINDOW_TEST...
#
# Each ARCH=WINDOW_TEST names an architecture the zip must hold (x86, x64) and the window test
# program of that architecture's build.
set -euo pipefail
cpack=$1 cmake=$2 build=$3 work=$4 version=$5 with_xvfb=$6 wine_prefix=$7 fixtures=$8
shift 8

fail() { echo "package_zip_test: $*" >&2; exit 1; }

# The machine field of a PE file's header: 014c for x86, 8664 for x64.
machine() {
    local offset
    offset=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
    od -An -tx2 -j$((offset + 4)) -N2 "$1" | tr -d ' '
}

rm -rf "$work"
mkdir -p "$work/unpacked"
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
zip=$work/packages/Vorlin-$version-windows.zip
[ -f "$zip" ] || fail "no Vorlin-$version-windows.zip in: $(ls "$work/packages")"
(cd "$work/unpacked" && "$cmake" -E tar xf "$zip")
root=$work/unpacked/Vorlin-$version-windows
for file in README-Windows.txt LICENSE.txt; do
    [ -f "$root/$file" ] || fail "the zip lacks Vorlin-$version-windows/$file"
done
grep -q '^## Windows hosts' "$root/README-Windows.txt" ||
    fail "README-Windows.txt is not the section \"Windows hosts\" of docs/windows.md"
grep -q 'OpenVorlin(dc, 0, 0' "$root/README-Windows.txt" || fail "README-Windows.txt lacks the host"

archs=()
for pair in "$@"; do
    arch=${pair%%=*}
    archs+=("$arch")
    case $arch in x86) want=014c ;; x64) want=8664 ;; *) fail "unknown architecture $arch" ;; esac
    for file in bin/Vorlin.dll bin/Vorlin.dll.debug bin/vorlin-play.exe bin/vorlin-play.exe.debug \
                include/vorlin.h lib/Vorlin.dll.a lib/Vorlin.lib lib/Vorlin.def \
                lib/libvesk_graphics.a lib/cmake/Vorlin/VorlinConfig.cmake; do
        [ -f "$root/$arch/$file" ] || fail "the zip lacks Vorlin-$version-windows/$arch/$file"
    done
    for file in bin/Vorlin.dll bin/vorlin-play.exe; do
        have=$(machine "$root/$arch/$file")
        [ "$have" = "$want" ] || fail "$arch/$file is for machine $have, want $want"
    done
done
for dir in "$root"/*/; do
    name=$(basename "$dir")
    [[ " ${archs[*]} " == *" $name "* ]] || fail "the zip holds $name/, want only ${archs[*]}"
done

# The player case writes its own fixture into the directory it is given and drops slow.gif and
# one.gif.
cp "$fixtures/slow.gif" "$fixtures/one.gif" "$work/"
cd "$work"
for pair in "$@"; do
    arch=${pair%%=*} window_test=${pair#*=}
    echo "--- the $arch player"
    bash "$with_xvfb" "$wine_prefix" "$window_test" \
        "unpacked/Vorlin-$version-windows/$arch/bin/Vorlin.dll" . player \
        "unpacked/Vorlin-$version-windows/$arch/bin/vorlin-play.exe"
done
echo "package_zip_test: passed (${archs[*]})"
