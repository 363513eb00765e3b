# Cross build for 64-bit x86 Windows with MinGW-w64 (POSIX threads). When
# Wine is installed, tests and tools built here run through it.
set(QEV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
find_program(QEV_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QEV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEV_WINE})
endif()
