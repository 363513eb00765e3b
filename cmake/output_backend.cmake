# The sound device behind the output layer: ALSA on POSIX systems, the
# wave-out functions of the multimedia library on Windows.
if(WIN32)
  target_link_libraries(qevcore PUBLIC winmm)
else()
  # alsa-lib is loaded when a device first opens (output/posix): only its
  # headers are needed to build.
  find_path(QEV_ASOUND_INCLUDE alsa/asoundlib.h REQUIRED)
  target_include_directories(qevcore PRIVATE ${QEV_ASOUND_INCLUDE})
  target_link_libraries(qevcore PUBLIC ${CMAKE_DL_LIBS})
endif()
