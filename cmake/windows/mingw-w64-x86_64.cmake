# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the -posix flavour: std::thread and
# std::mutex need its winpthreads threading model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_AR ${MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers only from the target's root and the prefixes we name; programs (moc, rcc,
# the host Qt tools) always from the build machine.
# MORAVEL_WINDOWS_DEPS: the prefixes scripts/windows/deps.sh built, ';'-separated.
set(MORAVEL_WINDOWS_DEPS "" CACHE STRING "Prefixes of the cross-built dependencies")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORAVEL_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH ${MORAVEL_WINDOWS_DEPS} /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No DLLs beyond Windows' own: libgcc, libstdc++ and winpthreads go into each executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
