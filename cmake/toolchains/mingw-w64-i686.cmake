# Cross build for 32-bit x86 Windows with MinGW-w64 (POSIX threads).
# The top CMakeLists adds -msse2 -mfpmath=sse for this processor, so tables
# are built in double on the SSE unit, never in x87 extended precision.
set(QEV_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
