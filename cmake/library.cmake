# libqev: the C interface (include/qev/qev.h) over the engine, as a shared
# library that exports only the qev_ functions and as a static library, both
# installed with a pkg-config file and a CMake package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

file(STRINGS ${PROJECT_SOURCE_DIR}/include/qev/qev.h QEV_VERSION_LINES REGEX "^#define QEV_VERSION_(MAJOR|MINOR|PATCH) ")
foreach(line ${QEV_VERSION_LINES})
  string(REGEX MATCH "QEV_VERSION_([A-Z]+) ([0-9]+)" _ "${line}")
  set(QEV_API_VERSION_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
set(QEV_API_VERSION "${QEV_API_VERSION_MAJOR}.${QEV_API_VERSION_MINOR}.${QEV_API_VERSION_PATCH}")

# The C interface over the engine objects (CMakeLists.txt): hidden unless
# marked with QEV_API.
file(GLOB QEV_API_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/api/*.cpp)
add_library(qevapi OBJECT ${QEV_API_SOURCES})
target_include_directories(qevapi PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(qevapi PRIVATE QEV_BUILDING QEV_SHARED)
set_target_properties(qevapi PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

add_library(qev_shared SHARED $<TARGET_OBJECTS:qevapi> $<TARGET_OBJECTS:qevengine>)
add_library(qev_static STATIC $<TARGET_OBJECTS:qevapi> $<TARGET_OBJECTS:qevengine>)
foreach(lib qev_shared qev_static)
  set_target_properties(${lib} PROPERTIES OUTPUT_NAME qev EXPORT_NAME ${lib})
  target_include_directories(${lib} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${lib} PRIVATE Threads::Threads)
endforeach()
set_target_properties(qev_shared PROPERTIES VERSION ${QEV_API_VERSION} SOVERSION ${QEV_API_VERSION_MAJOR})
target_compile_definitions(qev_shared INTERFACE QEV_SHARED)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_SYSTEM_NAME MATCHES "BSD")
  # Template code of the standard library keeps default visibility; the
  # version script hides everything but the interface all the same.
  target_link_options(qev_shared PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/api/exports.map)
  set_property(TARGET qev_shared APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/api/exports.map)
endif()
# A static archive carries C++ code: its users link the C++ runtime.
target_link_libraries(qev_static INTERFACE $<$<NOT:$<LINK_LANGUAGE:CXX>>:stdc++> $<$<NOT:$<PLATFORM_ID:Windows>>:m>)

install(FILES ${PROJECT_SOURCE_DIR}/include/qev/qev.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qev)
install(TARGETS qev_shared qev_static EXPORT qevTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT qevTargets NAMESPACE qev:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qevConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qevConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qev)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qevConfigVersion.cmake
  VERSION ${QEV_API_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qevConfig.cmake ${PROJECT_BINARY_DIR}/qevConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qev)
# The prefix is found from where the file lies, so that an install under
# another prefix than the configured one (cmake --install --prefix) holds.
file(RELATIVE_PATH QEV_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qev.pc.in ${PROJECT_BINARY_DIR}/qev.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qev.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The programs, their manual pages and completions are installed with them
# (cmake/qev_tool.cmake).
