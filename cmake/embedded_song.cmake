# The built-in song. Its source is the song text app/song/lantern-circuit.qevt
# with the samples beside it; the build compiles it with qevsongc and
# compiles the bytes into the library qevsong. A cross build that cannot run
# a target program at build time passes a ready image instead:
#   -DQEV_SONG_IMAGE=/path/to/builtin.qev
set(QEV_SONG_IMAGE "" CACHE FILEPATH "Ready built-in song image, used instead of compiling the song text")

add_executable(qevsongc ${CMAKE_CURRENT_SOURCE_DIR}/app/song/compile_song.cpp)
target_link_libraries(qevsongc PRIVATE qevcore)
set(QEV_SONG_TEXT ${CMAKE_CURRENT_SOURCE_DIR}/app/song/lantern-circuit.qevt)
set(QEV_SONG_INPUTS ${QEV_SONG_TEXT} ${CMAKE_CURRENT_SOURCE_DIR}/app/song/snare.wav
                    ${CMAKE_CURRENT_SOURCE_DIR}/app/song/hat.wav)

set(QEV_SONG_DIR ${CMAKE_BINARY_DIR}/song)
if(QEV_SONG_IMAGE)
  set(QEV_SONG_IMAGE_USED ${QEV_SONG_IMAGE})
else()
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR
      "The built-in song is compiled by a program run at build time, which this cross build "
      "cannot do. Build it natively first and pass the image: -DQEV_SONG_IMAGE=<native build>/song/builtin.qev")
  endif()
  set(QEV_SONG_IMAGE_USED ${QEV_SONG_DIR}/builtin.qev)
  # A target name as the command is run through the cross-compiling emulator
  # when there is one.
  add_custom_command(
    OUTPUT ${QEV_SONG_IMAGE_USED}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QEV_SONG_DIR}
    COMMAND qevsongc ${QEV_SONG_TEXT} ${QEV_SONG_IMAGE_USED}
    DEPENDS qevsongc ${QEV_SONG_INPUTS}
    COMMENT "Compiling the built-in song"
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
