# Turns a song image into a C++ source that defines qev::embedded_song and
# qev::embedded_song_size. Run as: cmake -DIMAGE=in.qev -DOUTPUT=out.cpp -P embed.cmake
file(READ ${IMAGE} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "The song image ${IMAGE} is empty")
endif()
# Sixteen bytes per line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${IMAGE} by app/song/embed.cmake; do not edit.\n"
  "#include \"app/embedded_song.h\"\n\n"
  "namespace qev {\n\n"
  "const uint8_t embedded_song[] = {\n  ${bytes}\n};\n"
  "const uint32_t embedded_song_size = ${size};\n\n"
  "}  // namespace qev\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
