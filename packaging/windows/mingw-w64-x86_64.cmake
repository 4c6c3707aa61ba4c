# CMake tool chain for 64-bit Windows programs built on Debian with mingw-w64 (the posix
# thread model, which Qt needs). KVOX_WINDOWS_PREFIX, when set, is the folder that holds the
# cross-built third-party libraries (Qt, OpenSSL, libmosquitto, protobuf): libraries and
# headers are looked up there only, programs (protoc, moc) on the build machine; packages in
# both (Qt's host tools are the build machine's).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(DEFINED ENV{KVOX_WINDOWS_PREFIX})
  list(PREPEND CMAKE_FIND_ROOT_PATH $ENV{KVOX_WINDOWS_PREFIX})
endif()
if(KVOX_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${KVOX_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Variables a try_compile project must see as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KVOX_WINDOWS_PREFIX)
