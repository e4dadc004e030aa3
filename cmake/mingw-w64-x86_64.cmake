# Cross-building corefit.exe for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads
# variant, package g++-mingw-w64-x86-64-posix, for std::thread). Used by the windows preset.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries and headers come from the mingw-w64 tree only, never from the build machine's /usr;
# programs (help2man, perl, wine) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The build runs the program it made (for the manual page) through wine.
find_program(COREFIT_WINE NAMES wine wine64)
if(COREFIT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${COREFIT_WINE})
endif()
