# The qev command-line tool: inspects, renders and plays song files.
file(GLOB QEV_TOOL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/qev/*.cpp)
if(WIN32)
  file(GLOB QEV_TOOL_SYSTEM CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/qev/windows/*.cpp)
else()
  file(GLOB QEV_TOOL_SYSTEM CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/qev/posix/*.cpp)
endif()
add_executable(qev ${QEV_TOOL_SOURCES} ${QEV_TOOL_SYSTEM})
target_link_libraries(qev PRIVATE qevapp qevsong)
qev_program_runtime(qev)

# FLAC output through libFLAC, where the build finds it (Debian: libflac-dev).
# A cross build would find the build machine's library, so it goes without.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND AND NOT CMAKE_CROSSCOMPILING)
  pkg_check_modules(QEV_FLAC QUIET IMPORTED_TARGET flac)
endif()
if(QEV_FLAC_FOUND)
  # Linked in from the static archives where the system has them: the
  # encoder's pages are then read only when a FLAC file is written, instead
  # of two more shared libraries being mapped and bound at every start.
  find_library(QEV_FLAC_ARCHIVE NAMES libFLAC.a HINTS ${QEV_FLAC_STATIC_LIBRARY_DIRS})
  find_library(QEV_OGG_ARCHIVE NAMES libogg.a HINTS ${QEV_FLAC_STATIC_LIBRARY_DIRS})
  if(QEV_FLAC_ARCHIVE AND QEV_OGG_ARCHIVE AND NOT WIN32)
    target_include_directories(qev PRIVATE ${QEV_FLAC_STATIC_INCLUDE_DIRS})
    target_link_libraries(qev PRIVATE ${QEV_FLAC_ARCHIVE} ${QEV_OGG_ARCHIVE} m)
  else()
    target_link_libraries(qev PRIVATE PkgConfig::QEV_FLAC)
  endif()
  target_compile_definitions(qev PRIVATE QEV_HAVE_FLAC=1)
else()
  message(STATUS "libFLAC not found: qev renders WAV and raw files only")
endif()

# The lossy outputs, each where the build finds its encoder's headers
# (Debian: libvorbis-dev, libopusenc-dev, libmp3lame-dev). The libraries are
# loaded when a file of their type is first written, so a program that writes
# none of them does not map them or relocate their tables at start.
if(PkgConfig_FOUND AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  pkg_check_modules(QEV_VORBIS QUIET vorbisenc)
  pkg_check_modules(QEV_OPUSENC QUIET libopusenc)
  find_path(QEV_LAME_INCLUDE lame/lame.h)
  if(QEV_VORBIS_FOUND)
    target_include_directories(qev PRIVATE ${QEV_VORBIS_INCLUDE_DIRS})
    target_compile_definitions(qev PRIVATE QEV_HAVE_VORBIS=1)
  endif()
  if(QEV_OPUSENC_FOUND)
    target_include_directories(qev PRIVATE ${QEV_OPUSENC_INCLUDE_DIRS})
    target_compile_definitions(qev PRIVATE QEV_HAVE_OPUS=1)
  endif()
  if(QEV_LAME_INCLUDE)
    target_include_directories(qev PRIVATE ${QEV_LAME_INCLUDE})
    target_compile_definitions(qev PRIVATE QEV_HAVE_MP3=1)
  endif()
  target_link_libraries(qev PRIVATE ${CMAKE_DL_LIBS})
endif()

# Bash completion and manual pages, installed with the programs. Bash loads
# completions by command name, so qevplay's is the same file under its name.
include(GNUInstallDirs)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/qev.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME qev)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/qev.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME qevplay)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/docs/man/qev.1 ${CMAKE_CURRENT_SOURCE_DIR}/docs/man/qevplay.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(TARGETS qev qevplay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
