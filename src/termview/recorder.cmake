# The command recorder: a pure library over the terminal byte streams. Its
# three units (screen model, edit-line tracker, output capture) are driven by
# Recorder in recorder.cpp.
add_library(kelvaro_recorder STATIC
  ${CMAKE_CURRENT_LIST_DIR}/recorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_prompt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_text.cpp)
target_include_directories(kelvaro_recorder PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_recorder PUBLIC kelvaro_termtypes)
