# The qev command-line tool: inspects, renders and plays song files.
file(GLOB QEV_TOOL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/qev/*.cpp)
if(WIN32)
  file(GLOB QEV_TOOL_SYSTEM CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/qev/windows/*.cpp)
else()
  file(GLOB QEV_TOOL_SYSTEM CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/qev/posix/*.cpp)
endif()
add_executable(qev ${QEV_TOOL_SOURCES} ${QEV_TOOL_SYSTEM})
target_link_libraries(qev PRIVATE qevapp qevsong)

# FLAC output through libFLAC, where the build finds it (Debian: libflac-dev).
# A cross build would find the build machine's library, so it goes without.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND AND NOT CMAKE_CROSSCOMPILING)
  pkg_check_modules(QEV_FLAC QUIET IMPORTED_TARGET flac)
endif()
if(QEV_FLAC_FOUND)
  target_link_libraries(qev PRIVATE PkgConfig::QEV_FLAC)
  target_compile_definitions(qev PRIVATE QEV_HAVE_FLAC=1)
else()
  message(STATUS "libFLAC not found: qev renders WAV and raw files only")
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
