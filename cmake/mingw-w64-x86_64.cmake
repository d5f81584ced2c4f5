# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX
# threads flavour, g++-mingw-w64-x86-64-posix). Programs are linked
# statically: nothing but Windows' own DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests and build steps that run a built program run it under wine, in an
# address space laid out without randomness (setarch -R; its children too):
# a wine without its preloader (Debian's wine64 has none) now and then finds
# the fixed address of a Windows process's shared data taken by what the
# system put there at random, and the start fails before the program runs
# (exit code 1, "failed to map the shared user data" where wine's errors
# are shown).
find_program(VORLIX_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(VORLIX_SETARCH setarch NO_CMAKE_FIND_ROOT_PATH)
if(VORLIX_WINE AND VORLIX_SETARCH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORLIX_SETARCH} -R ${VORLIX_WINE})
elseif(VORLIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORLIX_WINE})
endif()
