# The built-in song. Its source is the program in app/song/, which builds the
# song records and writes the container; the build runs it and compiles the
# bytes it writes into the library qevsong. A cross build that cannot run a
# target program at build time passes a ready image instead:
#   -DQEV_SONG_IMAGE=/path/to/builtin.qev
set(QEV_SONG_IMAGE "" CACHE FILEPATH "Ready built-in song image, used instead of running the song generator")

# The composition itself, linkable by the tests that compare it with the image.
file(GLOB QEV_SONG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/song/*.cpp)
list(FILTER QEV_SONG_SOURCES EXCLUDE REGEX "/make_song\\.cpp$")
add_library(qevbuiltin STATIC ${QEV_SONG_SOURCES})
target_link_libraries(qevbuiltin PUBLIC qevcore)

add_executable(qevcompose ${CMAKE_CURRENT_SOURCE_DIR}/app/song/make_song.cpp)
target_link_libraries(qevcompose PRIVATE qevbuiltin)

set(QEV_SONG_DIR ${CMAKE_BINARY_DIR}/song)
if(QEV_SONG_IMAGE)
  set(QEV_SONG_IMAGE_USED ${QEV_SONG_IMAGE})
else()
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR
      "The built-in song is made by running a program at build time, which this cross build "
      "cannot do. Build it natively first and pass the image: -DQEV_SONG_IMAGE=<native build>/song/builtin.qev")
  endif()
  set(QEV_SONG_IMAGE_USED ${QEV_SONG_DIR}/builtin.qev)
  # A target name as the command is run through the cross-compiling emulator
  # when there is one.
  add_custom_command(
    OUTPUT ${QEV_SONG_IMAGE_USED}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QEV_SONG_DIR}
    COMMAND qevcompose ${QEV_SONG_IMAGE_USED}
    DEPENDS qevcompose
    COMMENT "Composing the built-in song"
    VERBATIM)
endif()

add_custom_command(
  OUTPUT ${QEV_SONG_DIR}/embedded_song.cpp
  COMMAND ${CMAKE_COMMAND} -DIMAGE=${QEV_SONG_IMAGE_USED} -DOUTPUT=${QEV_SONG_DIR}/embedded_song.cpp
          -P ${CMAKE_CURRENT_SOURCE_DIR}/app/song/embed.cmake
  DEPENDS ${QEV_SONG_IMAGE_USED} ${CMAKE_CURRENT_SOURCE_DIR}/app/song/embed.cmake
  COMMENT "Embedding the built-in song"
  VERBATIM)

add_library(qevsong STATIC ${QEV_SONG_DIR}/embedded_song.cpp)
target_include_directories(qevsong PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
