# The file page in real windows under Xvfb: the pickers over the main window,
# and the real app driven with xdotool against the service double and a real
# sshd. Screenshots go to artifacts/files.
add_executable(files_window_tests
  ${CMAKE_CURRENT_LIST_DIR}/files/window_pickers_test.cpp
)
target_link_libraries(files_window_tests PRIVATE kelvaro_desktop_window kelvaro_platform_pick kelvaro_ui
  GTest::gtest_main)
target_include_directories(files_window_tests PRIVATE ${PROJECT_SOURCE_DIR})
add_test(NAME files.window.pickers
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb $<TARGET_FILE:files_window_tests>)
math(EXPR _t "120 * ${KELVARO_TIMEOUT_SCALE}")
set_tests_properties(files.window.pickers PROPERTIES LABELS window TIMEOUT ${_t}
  ENVIRONMENT KELVARO_TIMEOUT_SCALE=${KELVARO_TIMEOUT_SCALE})
