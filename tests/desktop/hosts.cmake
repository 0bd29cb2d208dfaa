# The host screens: their rules, and headless frames over a real record with
# the service double behind its client and a fake terminal bridge.
if(TARGET kelvaro_test_ui)
  add_executable(hosts_tests
    ${CMAKE_CURRENT_LIST_DIR}/hosts/rules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hosts/frames_test.cpp
  )
  target_link_libraries(hosts_tests PRIVATE kelvaro_hosts kelvaro_test_ui kelvaro_servicedouble kelvaro_client
    GTest::gtest_main)
  target_include_directories(hosts_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(hosts_tests PRIVATE KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
  math(EXPR _t "120 * ${KELVARO_TIMEOUT_SCALE}")
  gtest_discover_tests(hosts_tests TEST_PREFIX "hosts." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT ${_t})
endif()

# The main road end to end: the real app under Xvfb (and a Secret Service of
# its own) against the service double and a real sshd; screenshots go to
# artifacts/hosts.
add_executable(hosts_window_tests
  ${CMAKE_CURRENT_LIST_DIR}/hosts/road_window_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosts/xerrors.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/appdrive.cpp
)
target_link_libraries(hosts_window_tests PRIVATE kelvaro_servicedouble kelvaro_test_sshd kelvaro_xdrive
  GTest::gtest_main)
target_include_directories(hosts_window_tests PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(hosts_window_tests PRIVATE KELVARO_APP="$<TARGET_FILE:kelvaro>"
  KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(hosts_window_tests kelvaro)
add_test(NAME hosts.window
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb ${CMAKE_CURRENT_LIST_DIR}/app/with-keyring
          $<TARGET_FILE:hosts_window_tests>)
math(EXPR _wt "300 * ${KELVARO_TIMEOUT_SCALE}")
set_tests_properties(hosts.window PROPERTIES LABELS window TIMEOUT ${_wt})
