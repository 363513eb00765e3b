# Windows builds.
if(WIN32)
  # The console keyboard of the device mode.
  target_sources(qevapp PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/app/console_windows.cpp)

  # Test programs that drive POSIX processes, terminals or signals cannot be
  # built for Windows: they stay out of the default build, and their names are
  # written to posix-only-tests.txt so that a test run can leave them out. A
  # source that speaks of _WIN32 is taken to look after Windows itself.
  if(QEV_TESTS)
    set(QEV_POSIX_ONLY_TESTS "")
    set(posix_headers "sys/wait|sys/resource|sys/socket|sys/mman|sys/ioctl|sys/select|termios|poll|pwd|spawn|dlfcn")
    file(GLOB test_dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/tests/*)
    foreach(dir ${test_dirs})
      get_filename_component(area ${dir} NAME)
      if(NOT TARGET test_${area})
        continue()
      endif()
      get_target_property(sources test_${area} SOURCES)
      foreach(source ${sources})
        # Looked at again whenever the source changes.
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
        file(STRINGS ${source} hits REGEX "^[ \t]*#[ \t]*include[ \t]*<(${posix_headers})\\.h>")
        file(STRINGS ${source} guarded REGEX "_WIN32")
        if(hits AND NOT guarded)
          list(APPEND QEV_POSIX_ONLY_TESTS ${area})
          set_target_properties(test_${area} PROPERTIES EXCLUDE_FROM_ALL TRUE)
          break()
        endif()
      endforeach()
    endforeach()
    if(QEV_POSIX_ONLY_TESTS)
      message(STATUS "POSIX-only tests left out of this Windows build: ${QEV_POSIX_ONLY_TESTS}")
    endif()
    string(REPLACE ";" "\n" lines "${QEV_POSIX_ONLY_TESTS}")
    file(WRITE ${CMAKE_BINARY_DIR}/posix-only-tests.txt "${lines}\n")
  endif()
endif()
