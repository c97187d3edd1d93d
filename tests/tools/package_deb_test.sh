#!/usr/bin/env bash
# Makes the Debian packages of the build tree with cpack and checks them: their control data and
# files, lintian (no error), then unpacks libvorlin1 and libvorlin-dev into one scratch root and
# vorlin-tools into another (dpkg-deb -x), builds and runs the consumer hosts against the first
# and runs the tools from the second on the first's library (consumer_test.sh).
#
#   package_deb_test.sh CPACK BUILD_DIR WORK_DIR DEB_VERSION CONSUMER_TEST CMAKE CONSUMER_SOURCE
#                       CC CXX MAKE GENERATOR LIBDIR
set -euo pipefail
cpack=$1 build=$2 work=$3 version=$4 consumer_test=$5 cmake=$6 source=$7 cc=$8 cxx=$9
make_program=${10} generator=${11} libdir=${12}

fail() { echo "package_deb_test: $*" >&2; exit 1; }

command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"

rm -rf "$work"
mkdir -p "$work"
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
packages=(libvorlin1 libvorlin-dev vorlin-tools)
declare -A deb
for package in "${packages[@]}"; do
    deb[$package]=$work/packages/${package}_${version}_$arch.deb
    [ -f "${deb[$package]}" ] || fail "no ${package}_${version}_$arch.deb, have: $(ls "$work/packages")"
done
all=("$work"/packages/*.deb)
[ "${#all[@]}" -eq 3 ] || fail "want 3 packages, have: $(ls "$work/packages")"

# field PACKAGE FIELD: the control field's value.
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
for package in "${packages[@]}"; do
    [ "$(field "$package" Package)" = "$package" ] || fail "$package: Package is '$(field "$package" Package)'"
    [ "$(field "$package" Version)" = "$version" ] || fail "$package: Version is '$(field "$package" Version)'"
done
# Dependencies: each package on what it uses, and only the tools on SDL2 and libpng.
want_depends() { # PACKAGE PATTERN...: each extended regular expression matches Depends
    local package=$1 depends
    depends=$(field "$package" Depends)
    shift
    for pattern in "$@"; do
        grep -Eq "$pattern" <<<"$depends" || fail "$package: Depends '$depends' lacks /$pattern/"
    done
}
want_depends libvorlin1 '(^|, )libc6 ' '(^|, )libstdc\+\+6 '
want_depends libvorlin-dev "^libvorlin1 \\(= ${version//./\\.}\\)\$"
want_depends vorlin-tools "(^|, )libvorlin1 \\(>= ${version//./\\.}\\)" '(^|, )libsdl2-' \
    '(^|, )libpng16-'
if grep -Eq 'libsdl2|libpng' <<<"$(field libvorlin1 Depends)"; then
    fail "libvorlin1 depends on a tool's library: $(field libvorlin1 Depends)"
fi

# libvorlin1's control files: the shlibs line, the ldconfig trigger, no maintainer scripts.
dpkg-deb -e "${deb[libvorlin1]}" "$work/control"
[ "$(cat "$work/control/shlibs")" = "libvorlin 1 libvorlin1 (>= $version)" ] ||
    fail "shlibs: $(cat "$work/control/shlibs")"
[ "$(cat "$work/control/triggers")" = "activate-noawait ldconfig" ] ||
    fail "triggers: $(cat "$work/control/triggers")"
for script in preinst postinst prerm postrm; do
    [ ! -e "$work/control/$script" ] || fail "libvorlin1 has a $script"
done

# Each package's files (directories left out), as shell patterns: every file matches one of
# them and every pattern matches a file.
upstream=${version%-*}
want_files() { # PACKAGE PATTERN...
    local package=$1 file pattern found
    shift
    local -a files
    mapfile -t files < <(dpkg-deb -c "${deb[$package]}" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||')
    for file in "${files[@]}"; do
        found=0
        for pattern in "$@"; do
            # shellcheck disable=SC2053
            if [[ $file == $pattern ]]; then found=1; fi
        done
        [ "$found" -eq 1 ] || fail "$package holds $file, which it should not"
    done
    for pattern in "$@"; do
        found=0
        for file in "${files[@]}"; do
            # shellcheck disable=SC2053
            if [[ $file == $pattern ]]; then found=1; fi
        done
        [ "$found" -eq 1 ] || fail "$package lacks $pattern"
    done
}
docs() { echo "usr/share/doc/$1/copyright usr/share/doc/$1/changelog.Debian.gz"; }
lib=usr/$libdir
# shellcheck disable=SC2046
want_files libvorlin1 "$lib/libvorlin.so.1" "$lib/libvorlin.so.$upstream" $(docs libvorlin1)
# shellcheck disable=SC2046
want_files libvorlin-dev "$lib/libvorlin.so" "$lib/libvesk_graphics.a" usr/include/vorlin.h \
    usr/include/vorlin.hpp \
    usr/include/vesk/Graphics/ANIMATION.h usr/include/vesk/Graphics/Raster.h \
    "$lib/pkgconfig/vorlin.pc" "$lib/cmake/Vorlin/VorlinConfig.cmake" \
    "$lib/cmake/Vorlin/VorlinConfigVersion.cmake" "$lib/cmake/Vorlin/VorlinTargets.cmake" \
    "$lib/cmake/Vorlin/VorlinTargets-*.cmake" $(docs libvorlin-dev)
# shellcheck disable=SC2046
want_files vorlin-tools usr/bin/vorlin-play usr/bin/vorlin-frames usr/share/vorlin/sample.gif \
    usr/share/man/man1/vorlin-play.1.gz usr/share/man/man1/vorlin-frames.1.gz $(docs vorlin-tools)

echo "--- lintian"
lintian --fail-on error "${deb[@]}" 2>&1 || fail "lintian reports errors"

dpkg-deb -x "${deb[libvorlin1]}" "$work/root"
dpkg-deb -x "${deb[libvorlin-dev]}" "$work/root"
dpkg-deb -x "${deb[vorlin-tools]}" "$work/tools-root"
[ "$(readlink "$work/root/$lib/libvorlin.so")" = libvorlin.so.1 ] ||
    fail "libvorlin.so does not point at libvorlin.so.1"
# Under /usr the tools find the library in the system's directory: no RUNPATH of their own.
for tool in vorlin-play vorlin-frames; do
    if readelf -d "$work/tools-root/usr/bin/$tool" | grep -Eq 'RPATH|RUNPATH'; then
        fail "the packaged $tool has a RUNPATH"
    fi
done
# The hosts built against the library's two packages alone; the tools, from their package, on
# the unpacked library.
bash "$consumer_test" "$cmake" "$build" "$work/consumer" "$source" "$cc" "$cxx" "" \
    "$make_program" "$generator" "$libdir" "$work/root/usr" "$work/tools-root/usr"
echo "package_deb_test: passed"
