#!/usr/bin/env bash
# Cross-builds, once, the third-party libraries the Windows programs need, from Debian's own
# source packages of the versions this machine's Linux build uses: Qt base, OpenSSL,
# libmosquitto (library only), protobuf (lite run-time, the version of the machine's protoc)
# and GoogleTest (for the test suites). Qt SerialPort is not among them: the Windows programs
# drive COM ports through the Win32 API themselves (its source is not on every mirror).
#
# Result: a folder under the user's cache directory, keyed by those versions and the
# compiler's, shared by every clone of the project:
#   ${XDG_CACHE_HOME:-~/.cache}/kvoxdx-windows/KEY/prefix   the installed libraries
#   .../KEY/src, .../KEY/build                                sources and build folders
#   .../KEY/stamps/COMPONENT.done                             a component that is finished
# A finished component is never built again; an interrupted build resumes where it stopped
# (the build folders stay). Prints the cache folder as its last line of output.
#
# usage: build-deps.sh [--print-prefix]   (--print-prefix: print the folder, build nothing)
# Environment: KVOX_JOBS (parallel jobs, default the number of cores).
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
JOBS="${KVOX_JOBS:-$(nproc)}"
TRIPLE=x86_64-w64-mingw32
TOOLCHAIN_PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64 nsis socat zip dpkg-dev cmake ninja-build
                    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libssl-dev libmosquitto-dev
                    protobuf-compiler libprotobuf-dev libgtest-dev perl make librsvg2-bin imagemagick file
                    mosquitto mosquitto-clients xvfb openbox xdotool x11-utils python3)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "== installing: ${missing[*]}"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

# The Debian source version of the package that built the installed binary package $1.
source_version() {
    dpkg-query -W -f='${source:Version}' "$1"
}
upstream() { # 1.2.3-4+deb12u1 -> 1.2.3
    local v="${1#*:}"
    echo "${v%-*}"
}

# Component name, source package, binary package whose version it must match.
COMPONENTS=(qtbase openssl mosquitto protobuf googletest)
declare -A SOURCE_PACKAGE=([qtbase]=qt6-base [openssl]=openssl
                           [mosquitto]=mosquitto [protobuf]=protobuf [googletest]=googletest)
declare -A MATCHES=([qtbase]=qt6-base-dev [openssl]=libssl-dev
                    [mosquitto]=libmosquitto-dev [protobuf]=protobuf-compiler [googletest]=libgtest-dev)

cache_key() {
    local gcc
    gcc="$($TRIPLE-gcc-posix -dumpfullversion)"
    printf 'qt%s-ssl%s-mosq%s-pb%s-gt%s-gcc%s' \
        "$(upstream "$(source_version qt6-base-dev)")" "$(upstream "$(source_version libssl-dev)")" \
        "$(upstream "$(source_version libmosquitto-dev)")" "$(upstream "$(source_version protobuf-compiler)")" \
        "$(upstream "$(source_version libgtest-dev)")" "$gcc"
}

ensure_packages "${TOOLCHAIN_PACKAGES[@]}"
CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/kvoxdx-windows/$(cache_key)"
PREFIX="$CACHE/prefix"
if [ "${1:-}" = "--print-prefix" ]; then
    echo "$CACHE"
    exit 0
fi
mkdir -p "$CACHE/src" "$CACHE/build" "$CACHE/stamps" "$PREFIX"

# One build at a time per cache folder (a second clone waits for the first).
exec 9>"$CACHE/lock"
if ! flock -n 9; then
    echo "== another build holds $CACHE/lock: waiting for it"
    flock 9
fi

# The tool chain file is copied into the cache, so that the installed Qt, which remembers
# it, does not depend on this checkout.
install -m 644 "$HERE/mingw-w64-x86_64.cmake" "$CACHE/mingw-w64-x86_64.cmake"
export KVOX_WINDOWS_PREFIX="$PREFIX"
CMAKE_CROSS=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$CACHE/mingw-w64-x86_64.cmake" -DKVOX_WINDOWS_PREFIX="$PREFIX"
             -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX")

# apt-get source needs deb-src entries: the machine's own deb entries (same addresses, suites
# and keys) with the type deb-src, in a file of our own.
ensure_deb_src() {
    if apt-get source --print-uris qt6-base >/dev/null 2>&1; then return 0; fi
    local out=/etc/apt/sources.list.d/kvoxdx-deb-src
    local tmp
    tmp="$(mktemp)"
    shopt -s nullglob
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        sed -n '/^Types:/s/^Types:.*$/Types: deb-src/;p' "$f" >>"$tmp"
        echo >>"$tmp"
    done
    if [ -s "$tmp" ]; then
        as_root install -m 644 "$tmp" "$out.sources"
    else
        : >"$tmp"
        for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
            grep -E '^deb[[:space:]]' "$f" | sed 's/^deb[[:space:]]/deb-src /' >>"$tmp" || true
        done
        as_root install -m 644 "$tmp" "$out.list"
    fi
    rm -f "$tmp"
    shopt -u nullglob
    echo "== apt: deb-src entries added ($out.*), updating the package lists"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
}

# Unpacks the source package of component $1 (the version of its installed binary package,
# or apt's candidate when that one is gone) into $CACHE/src/$1.
fetch() {
    local c="$1" pkg="${SOURCE_PACKAGE[$1]}" ver
    [ -f "$CACHE/stamps/$c.src" ] && return 0
    ensure_deb_src
    ver="$(source_version "${MATCHES[$c]}")"
    local tmp="$CACHE/src/.fetch-$c"
    rm -rf "$tmp" "$CACHE/src/$c"
    mkdir -p "$tmp"
    echo "== $c: apt-get source $pkg=$ver"
    (cd "$tmp" && { apt-get source -qq "$pkg=$ver" 2>&1 || apt-get source -qq "$pkg" 2>&1; }) | grep -v '^W: Download is performed unsandboxed' || true
    local dir orig
    dir="$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
    if [ -z "$dir" ]; then
        # A mirror may hold the upstream tarball without the Debian packaging (.dsc, patches):
        # the upstream source is what a Windows build needs.
        orig="$(find "$tmp" -maxdepth 1 -name '*.orig.tar.*' ! -name '*.asc' | head -n 1)"
        if [ -n "$orig" ]; then
            echo "== $c: only the upstream tarball is on the mirror: $(basename "$orig")"
            mkdir -p "$tmp/unpacked"
            tar -xf "$orig" -C "$tmp/unpacked"
            dir="$(find "$tmp/unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
        fi
    fi
    [ -n "$dir" ] || { echo "== $c: apt-get source gave no source folder" >&2; exit 1; }
    mv "$dir" "$CACHE/src/$c"
    rm -rf "$tmp"
    touch "$CACHE/stamps/$c.src"
}

STARTED=$SECONDS
phase() { # name seconds
    printf '== %-12s %4d min %02d s\n' "$1" $(($2 / 60)) $(($2 % 60))
}

build_qtbase() {
    local b="$CACHE/build/qtbase"
    # Debian's source leaves out the WinTab header (its licence forbids changes), which the
    # Windows platform plug-in's support of WinTab tablets includes: that support is left
    # out of the plug-in (pens and touch still arrive through Windows' pointer messages).
    # Idempotent: a second run finds nothing to change.
    local w="$CACHE/src/qtbase/src/plugins/platforms/windows"
    sed -i 's/QT_CONFIG(tabletevent)/0 \/* WinTab left out *\//' \
        "$w/qwindowscontext.cpp" "$w/qwindowspointerhandler.cpp" "$w/qwindowspointerhandler.h"
    sed -i 's/^\(qt_internal_extend_target(QWindows[A-Za-z0-9]*IntegrationPlugin\) CONDITION QT_FEATURE_tabletevent$/\1 CONDITION OFF/' \
        "$w/CMakeLists.txt" "$w/../direct2d/CMakeLists.txt"
    # Qt 6.4.2 leaves the feature "dynamicgl" on when OpenGL is off, and the plug-in's window
    # code then asks for OpenGL's classes: that code needs both.
    sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' "$w/qwindowswindow.cpp"
    if [ ! -f "$b/build.ninja" ]; then
        # Debian's own moc, rcc and uic (the same version) are the host tools. Everything not
        # used by the programs is off; the third-party code is Qt's bundled copy.
        cmake -S "$CACHE/src/qtbase" -B "$b" "${CMAKE_CROSS[@]}" \
            -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
            -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
            -DFEATURE_sql=OFF -DFEATURE_opengl=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
            -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_openssl=OFF -DFEATURE_vulkan=OFF \
            -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
            -DFEATURE_system_jpeg=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
            -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF \
            -DFEATURE_schannel=ON
    fi
    cmake --build "$b" -j "$JOBS"
    cmake --install "$b" >/dev/null
}

build_openssl() {
    # OpenSSL builds in its source folder; its make resumes like ninja does.
    local s="$CACHE/src/openssl"
    if [ ! -f "$s/Makefile" ]; then
        (cd "$s" && CC=gcc-posix CXX=g++-posix ./Configure mingw64 --cross-compile-prefix=$TRIPLE- \
            --prefix="$PREFIX" --libdir=lib shared no-tests)
    fi
    # The libraries and their headers only: libmosquitto needs no openssl.exe, engines or
    # provider modules.
    make -C "$s" -j "$JOBS" build_libs >/dev/null
    make -C "$s" install_dev >/dev/null
}

build_mosquitto() {
    local b="$CACHE/build/mosquitto"
    if [ ! -f "$b/build.ninja" ]; then
        # The C library only, with TLS (OpenSSL above); no threads (the program runs the
        # client's loop itself), no broker, clients, plug-ins, documentation.
        cmake -S "$CACHE/src/mosquitto" -B "$b" "${CMAKE_CROSS[@]}" \
            -DWITH_TLS=ON -DWITH_TLS_PSK=ON -DWITH_THREADING=OFF -DWITH_BROKER=OFF -DWITH_CLIENTS=OFF \
            -DWITH_APPS=OFF -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF -DWITH_CJSON=OFF -DWITH_LIB_CPP=OFF \
            -DWITH_STATIC_LIBRARIES=OFF -DWITH_SRV=OFF -DWITH_WEBSOCKETS=OFF \
            -DOPENSSL_ROOT_DIR="$PREFIX"
    fi
    cmake --build "$b" -j "$JOBS"
    cmake --install "$b" >/dev/null
    # Its install rule leaves out the import library that programs link against.
    install -m 644 "$b/lib/libmosquitto.dll.a" "$PREFIX/lib/"
}

build_protobuf() {
    local b="$CACHE/build/protobuf" s="$CACHE/src/protobuf"
    [ -f "$s/CMakeLists.txt" ] || s="$s/cmake"
    if [ ! -f "$b/build.ninja" ]; then
        # The lite run-time only (the Sparkplug B code is generated for it), static, the
        # version of the machine's protoc, which generates the code.
        cmake -S "$s" -B "$b" "${CMAKE_CROSS[@]}" \
            -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_SHARED_LIBS=OFF \
            -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_BUILD_EXAMPLES=OFF
    fi
    cmake --build "$b" -j "$JOBS" --target libprotobuf-lite
    install -d "$PREFIX/lib" "$PREFIX/include"
    install -m 644 "$b/libprotobuf-lite.a" "$PREFIX/lib/"
    local src="$CACHE/src/protobuf/src"
    (cd "$src" && find google -name '*.h' -o -name '*.inc') | while read -r h; do
        install -D -m 644 "$src/$h" "$PREFIX/include/$h"
    done
}

build_googletest() {
    local b="$CACHE/build/googletest"
    if [ ! -f "$b/build.ninja" ]; then
        cmake -S "$CACHE/src/googletest" -B "$b" "${CMAKE_CROSS[@]}" -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
    fi
    cmake --build "$b" -j "$JOBS"
    cmake --install "$b" >/dev/null
}

echo "== third-party libraries for Windows in $CACHE ($JOBS jobs)"
for c in "${COMPONENTS[@]}"; do
    if [ -f "$CACHE/stamps/$c.done" ]; then
        echo "== $c: built before"
        continue
    fi
    t0=$SECONDS
    fetch "$c"
    echo "== $c: building ($(date -u +%H:%M:%S) UTC)"
    "build_$c"
    touch "$CACHE/stamps/$c.done"
    phase "$c" $((SECONDS - t0))
done
phase "all" $((SECONDS - STARTED))
echo "$CACHE"
