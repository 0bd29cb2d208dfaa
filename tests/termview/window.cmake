# The terminal window process: its pure parts and the hold connection.
add_executable(kelvaro_termwindow_parts_tests ${CMAKE_CURRENT_LIST_DIR}/window_parts_test.cpp)
target_link_libraries(kelvaro_termwindow_parts_tests PRIVATE kelvaro_termwindow GTest::gtest_main)
gtest_discover_tests(kelvaro_termwindow_parts_tests TEST_PREFIX "termview." DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS unit TIMEOUT 60)

# The window process itself, under a private Xvfb (1280 x 1024, no window
# manager), against a scripted bridge.
add_executable(kelvaro_termwindow_runner ${CMAKE_CURRENT_LIST_DIR}/window_runner.cpp)
target_link_libraries(kelvaro_termwindow_runner PRIVATE kelvaro_termwindow)
# The real executable when it is part of the build.
if(TARGET kelvaro)
  set(_window_cmd $<TARGET_FILE:kelvaro>)
else()
  set(_window_cmd $<TARGET_FILE:kelvaro_termwindow_runner>)
endif()
add_test(NAME termview.window_process
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb -s 1280x1024x24
          node --test ${CMAKE_CURRENT_LIST_DIR}/window_test.mjs)
math(EXPR _limit "180 * ${KELVARO_TIMEOUT_SCALE}")
set_tests_properties(termview.window_process PROPERTIES LABELS window TIMEOUT ${_limit}
  ENVIRONMENT "KELVARO_TIMEOUT_SCALE=${KELVARO_TIMEOUT_SCALE};KELVARO_WINDOW_CMD=${_window_cmd};KELVARO_TERMHARNESS=$<TARGET_FILE:kelvaro_termharness>;KELVARO_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts/termview;NODE_PATH=${KELVARO_NODE_MODULES}")
if(KELVARO_SANITIZE)
  # The window role loads the web view with dlopen: its libraries' dynamic
  # thread-local storage crashes the leak checker's scan of thread-local
  # roots, so that scan is off for this process tree (glibc's own vector of
  # them then shows as lost and is suppressed).
  set_property(TEST termview.window_process APPEND PROPERTY ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:use_tls=0")
endif()
