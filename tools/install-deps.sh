#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
# The i686 stage runs Wine's 32-bit loader (wine32:i386) under qemu-user.
dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
    cmake make ninja-build python3 \
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix \
    gcc-mingw-w64-i686-posix gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 mingw-w64-tools \
    wine64 googletest \
    wine wine32:i386 qemu-user-static gcc-multilib \
    gsoap libgsoap-dev pkgconf \
    tinyproxy-bin squid \
    clang libclang-rt-14-dev g++ libxml2-dev \
    curl ca-certificates file \
    default-jdk-headless libaxis-java libactivation-java libjaxws-java mono-xsp4 mono-mcs \
    lld llvm osslsigncode openssl
