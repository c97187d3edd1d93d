#!/usr/bin/env bash
# Builds msvc_host.c as Microsoft's tools would (clang for the *-pc-windows-msvc target, no C
# runtime), links it with lld-link against the build's Vorlin.lib and import libraries of
# kernel32 and gdi32 made from .def files, and runs it under Wine beside a copy of Vorlin.dll.
#
#   msvc_link_test.sh CLANG LLD_LINK LLVM_DLLTOOL ARCH DLL INCLUDE_DIR WORK_DIR RUN RUN_DIR
#
# ARCH is x86 or x64; DLL is the build's Vorlin.dll with Vorlin.lib beside it; RUN runs a Windows
# program (the build's wine-run.sh), in RUN_DIR, which holds fixtures/.
set -euo pipefail
clang=$1 lld_link=$2 dlltool=$3 arch=$4 dll=$5 include=$6 work=$7 run=$8 run_dir=$9
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "msvc_link_test: $*" >&2; exit 1; }

case $arch in
    x86) target=i686-pc-windows-msvc machine=i386 link_machine=x86 ;;
    x64) target=x86_64-pc-windows-msvc machine=i386:x86-64 link_machine=x64 ;;
    *) fail "unknown ARCH $arch" ;;
esac

rm -rf "$work"
mkdir -p "$work"
for def in kernel32 gdi32; do
    if [ "$arch" = x64 ]; then
        # x64 names carry no decoration.
        sed 's/^\( *[A-Za-z_][A-Za-z0-9_]*\)@[0-9]*/\1/' "$here/$def.def" >"$work/$def.def"
    else
        cp "$here/$def.def" "$work/$def.def"
    fi
    "$dlltool" -m "$machine" -d "$work/$def.def" -k -l "$work/$def.lib"
done

"$clang" --target="$target" -ffreestanding -O1 -Wall -Wextra -Werror -I"$here" -I"$include" \
    -c "$here/msvc_host.c" -o "$work/msvc_host.obj"
"$lld_link" /nologo /entry:start /subsystem:console /nodefaultlib /machine:"$link_machine" \
    /out:"$work/msvc_host.exe" "$work/msvc_host.obj" "$(dirname "$dll")/Vorlin.lib" \
    "$work/kernel32.lib" "$work/gdi32.lib" || fail "lld-link failed"
cp "$dll" "$work/"

status=0
(cd "$run_dir" && "$run" "$work/msvc_host.exe") || status=$?
[ "$status" -eq 0 ] || fail "msvc_host.exe ($arch) failed check $status (see msvc_host.c)"
echo "msvc_link_test: $arch host linked by lld-link against Vorlin.lib plays"
