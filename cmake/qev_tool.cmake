# The qev command-line tool: inspects, renders and plays song files.
file(GLOB QEV_TOOL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/qev/*.cpp)
if(WIN32)
  file(GLOB QEV_TOOL_SYSTEM CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/qev/windows/*.cpp)
else()
  file(GLOB QEV_TOOL_SYSTEM CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/qev/posix/*.cpp)
endif()
add_executable(qev ${QEV_TOOL_SOURCES} ${QEV_TOOL_SYSTEM})
target_link_libraries(qev PRIVATE qevapp qevsong)
