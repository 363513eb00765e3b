# Shared part of the MinGW-w64 cross toolchains. The including file sets
# QEV_MINGW_TRIPLE (i686-w64-mingw32 or x86_64-w64-mingw32) and
# CMAKE_SYSTEM_PROCESSOR first.
#
# The POSIX-threads variant of the compilers is used: the library relies on
# std::thread and std::recursive_mutex. Executables are linked fully static
# (libgcc, libstdc++ and winpthread inside) so that they run on their own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)

find_program(QEV_MINGW_CXX NAMES ${QEV_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(QEV_MINGW_CC NAMES ${QEV_MINGW_TRIPLE}-gcc-posix)
find_program(QEV_MINGW_RC NAMES ${QEV_MINGW_TRIPLE}-windres)
set(CMAKE_CXX_COMPILER ${QEV_MINGW_CXX})
if(QEV_MINGW_CC)
  set(CMAKE_C_COMPILER ${QEV_MINGW_CC})
endif()
if(QEV_MINGW_RC)
  set(CMAKE_RC_COMPILER ${QEV_MINGW_RC})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${QEV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# GoogleTest is built from its Debian source package inside the cross build,
# since no MinGW build of it is packaged.
set(CMAKE_PROJECT_qev_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/mingw-googletest.cmake)
