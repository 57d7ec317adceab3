# Cross-build for the product's real target: a 32-bit Windows module (mingw-w64, posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

# The instruction set the module and its dependencies may assume: SSE2 (the compiler's own
# default, a Pentium Pro, has neither SSE2 nor 64-bit stores, and falls back to x87 for all
# floating point). The hosts that load the module are built by the platform's compiler, whose
# 32-bit code has assumed SSE2 by default for over a decade, on Windows versions that refuse
# to install on a processor without it. Tuned for current processors, not the Pentium 4.
# A build tree configured before this line keeps its old flags: configure it with --fresh.
set(OBJSTORE_I686_BASELINE "-march=pentium4 -mtune=generic -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "${OBJSTORE_I686_BASELINE}")
set(CMAKE_CXX_FLAGS_INIT "${OBJSTORE_I686_BASELINE}")

# Dependencies cross-built from Debian's sources live in this prefix (scripts/build-windows-deps.sh).
if(NOT OBJSTORE_DEPS_PREFIX)
  set(OBJSTORE_DEPS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix")
endif()
set(OBJSTORE_DEPS_PREFIX "${OBJSTORE_DEPS_PREFIX}" CACHE PATH "Prefix of the cross-built dependencies")
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 "${OBJSTORE_DEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Fully static: without -static the DLL imports libwinpthread-1.dll and fails to load.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
