# The home screen's frame in headless frames over a real record and the
# service double (stub pages and dialogs), and the real app under Xvfb.
if(TARGET kelvaro_test_ui)
  add_executable(home_tests ${CMAKE_CURRENT_LIST_DIR}/home_test.cpp)
  target_link_libraries(home_tests PRIVATE kelvaro_desktop_home kelvaro_test_ui kelvaro_servicedouble kelvaro_bridge
    kelvaro_client GTest::gtest_main)
  target_include_directories(home_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(home_tests PRIVATE KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
  math(EXPR _t "120 * ${KELVARO_TIMEOUT_SCALE}")
  gtest_discover_tests(home_tests TEST_PREFIX "home." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT ${_t})
endif()

# The real app under Xvfb (and a Secret Service of its own) against the
# service double; screenshots go to artifacts/home.
add_executable(home_window_tests
  ${CMAKE_CURRENT_LIST_DIR}/home_window_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/appdrive.cpp
)
target_include_directories(home_window_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/shell ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(home_window_tests PRIVATE kelvaro_servicedouble kelvaro_test_sshd kelvaro_xdrive
  GTest::gtest_main)
target_compile_definitions(home_window_tests PRIVATE KELVARO_APP="$<TARGET_FILE:kelvaro>"
  KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(home_window_tests kelvaro)
add_test(NAME home.window
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb ${CMAKE_CURRENT_LIST_DIR}/app/with-keyring
          $<TARGET_FILE:home_window_tests>)
math(EXPR _wt "300 * ${KELVARO_TIMEOUT_SCALE}")
set_tests_properties(home.window PROPERTIES LABELS window TIMEOUT ${_wt})
