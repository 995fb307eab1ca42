# Cross-builds for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The posix flavour of the compiler is the one with std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(x35_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${x35_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${x35_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${x35_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${x35_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One executable that needs nothing beside it: the C++ runtime, libgcc and winpthread linked in, so that
# it imports from KERNEL32 and msvcrt alone.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)
# Tests run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
