# Shared by build.sh and test.sh: the cross-build tree and the Wine environment.
# Expects ROOT (the checkout), HERE (this folder), JOBS; sets TRIPLE, CACHE, PREFIX.

TRIPLE=x86_64-w64-mingw32

# The third-party libraries (built once, cached): CACHE and PREFIX.
windows_deps() {
    "$HERE/build-deps.sh"
    CACHE="$("$HERE/build-deps.sh" --print-prefix)"
    PREFIX="$CACHE/prefix"
}

# Configures the cross-build tree $1 (tests on: BUILD_TESTING=ON, they are only built when
# asked for by target).
windows_configure() {
    local tree="$1" icon="$2"
    local launcher=()
    if command -v ccache >/dev/null 2>&1; then
        # As ./kvox does: paths relative to the checkout, so other clones hit the cache.
        local ccache="env;CCACHE_BASEDIR=$ROOT;CCACHE_NOHASHDIR=1;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;ccache"
        launcher=("-DCMAKE_C_COMPILER_LAUNCHER=$ccache" "-DCMAKE_CXX_COMPILER_LAUNCHER=$ccache")
    fi
    export KVOX_WINDOWS_PREFIX="$PREFIX"
    export PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig"
    export PKG_CONFIG_PATH=
    # Only protobuf's lite run-time is built (the generated code needs no more): it stands
    # for the library CMake's FindProtobuf looks for.
    cmake -S "$ROOT" -B "$tree" -G Ninja "${launcher[@]}" \
        -DCMAKE_TOOLCHAIN_FILE="$HERE/mingw-w64-x86_64.cmake" -DKVOX_WINDOWS_PREFIX="$PREFIX" \
        -DCMAKE_PREFIX_PATH="$PREFIX" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DKVOX_HARDENING=OFF -DKVOX_PCH=OFF \
        -DProtobuf_PROTOC_EXECUTABLE=/usr/bin/protoc -DProtobuf_INCLUDE_DIR="$PREFIX/include" \
        -DProtobuf_LIBRARY="$PREFIX/lib/libprotobuf-lite.a" -DProtobuf_LITE_LIBRARY="$PREFIX/lib/libprotobuf-lite.a" \
        -DKVOX_WINDOWS_ICON="$icon" >/dev/null
}

# The folders that hold the DLLs the programs import: the third-party prefix and the
# compiler's run-time.
windows_dll_dirs() {
    echo "$PREFIX/bin" "$PREFIX/lib" "/usr/lib/gcc/$TRIPLE/$($TRIPLE-gcc-posix -dumpversion)" "/usr/$TRIPLE/lib"
}

# A Wine prefix of our own (64-bit, Windows 10, which Qt 6 needs), made once; DLLs found
# through WINEPATH, no debugging chatter.
windows_wine() {
    export WINEPREFIX="$1"
    export WINEARCH=win64
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/.kvox-ready" ]; then
        echo "== Wine prefix $WINEPREFIX"
        wineboot -i >/dev/null 2>&1 || true
        wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
        wineserver -w
        touch "$WINEPREFIX/.kvox-ready"
    fi
    local path="" d
    for d in $(windows_dll_dirs); do
        path="$path;$(winepath -w "$d" 2>/dev/null)"
    done
    export WINEPATH="${path#;}"
    export QT_PLUGIN_PATH
    QT_PLUGIN_PATH="$(winepath -w "$PREFIX/plugins" 2>/dev/null)"
}
