#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need (both targets), and lintian,
# which checks the Debian packages that the build makes.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq \
    build-essential cmake ninja-build pkg-config git clang-format \
    libgtest-dev googletest \
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 lld llvm \
    libgif-dev libstb-dev gifsicle \
    libpng-dev libsdl2-dev xvfb imagemagick x11-apps tmux lintian \
    clang-14 libclang-rt-14-dev llvm-14 >/dev/null
