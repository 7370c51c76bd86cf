# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads):
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Executables are linked statically, so the tests run under Wine with no DLL
# beside them. Tests run through wine64 (CMAKE_CROSSCOMPILING_EMULATOR).
# The find modules in cmake/mingw-w64/ stand in for the host's packages:
# nlohmann-json from its headers alone, GoogleTest built from /usr/src.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELMORA_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VELMORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW_TRIPLE}-windres)
set(PKG_CONFIG_EXECUTABLE ${VELMORA_MINGW_TRIPLE}-pkg-config CACHE FILEPATH "pkg-config for the mingw-w64 sysroot")

# Libraries and headers come from the mingw sysroot only; tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libstdc++/libgcc/winpthread DLLs to ship, and static archives only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_PROJECT_INCLUDE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64/static.cmake")

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64 CACHE FILEPATH "Runs the Windows test programs")

list(FIND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}/mingw-w64" _velmora_has_modules)
if(_velmora_has_modules EQUAL -1)
  list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}/mingw-w64")
endif()

# Neither benchmarks nor the GTK shell exist for Windows.
set(VELMORA_BENCH OFF CACHE BOOL "" FORCE)
set(VELMORA_SHELL OFF CACHE BOOL "" FORCE)
