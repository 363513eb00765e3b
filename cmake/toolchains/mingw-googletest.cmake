# Included at the end of the project's project() call in a MinGW cross build:
# builds GoogleTest from the sources of the Debian package and makes
# find_package(GTest) resolve to those targets.
if(NOT QEV_TESTS AND DEFINED QEV_TESTS)
  return()
endif()
set(QEV_GOOGLETEST_SOURCE /usr/src/googletest/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${QEV_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${QEV_GOOGLETEST_SOURCE} (install libgtest-dev)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
if(CMAKE_VERSION VERSION_LESS 3.24)
  message(FATAL_ERROR "Windows cross builds with tests need CMake 3.24 or newer (or -DQEV_TESTS=OFF)")
endif()
if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.25)
  set(QEV_GOOGLETEST_SYSTEM SYSTEM)  # its headers raise no warnings in ours
endif()
add_subdirectory(${QEV_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL ${QEV_GOOGLETEST_SYSTEM})
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake
  "# GoogleTest is built inside this cross build.\nset(GTest_FOUND TRUE)\n")
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config-version.cmake
  "set(PACKAGE_VERSION 1.12.1)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
