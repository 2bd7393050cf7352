# Cross build of the system as 32-bit Windows programs with MinGW-w64 (Debian's
# g++-mingw-w64-i686):
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#   cmake --build build-win
# The posix flavour of the compiler, since the base classes use std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MOVRIN_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MOVRIN_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MOVRIN_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${MOVRIN_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MOVRIN_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
