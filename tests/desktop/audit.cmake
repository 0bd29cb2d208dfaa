# The command audit: its rules in tables, and headless frames of the page,
# the picker and the detail view over a real record and the service double.
if(TARGET kelvaro_test_ui)
  add_executable(audit_tests ${CMAKE_CURRENT_LIST_DIR}/audit_test.cpp)
  target_link_libraries(audit_tests PRIVATE kelvaro_desktop_home kelvaro_desktop_audit kelvaro_test_ui
    kelvaro_servicedouble kelvaro_client GTest::gtest_main)
  target_include_directories(audit_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(audit_tests PRIVATE KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
  math(EXPR _t "120 * ${KELVARO_TIMEOUT_SCALE}")
  gtest_discover_tests(audit_tests TEST_PREFIX "audit." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT ${_t})
endif()

# The real app under Xvfb (and a Secret Service of its own) against the
# service double and a real sshd: a command typed in a terminal window shows
# in the audit page. Screenshots go to artifacts/audit.
add_executable(audit_window_tests
  ${CMAKE_CURRENT_LIST_DIR}/audit_window_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosts/xerrors.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/appdrive.cpp)
target_link_libraries(audit_window_tests PRIVATE kelvaro_servicedouble kelvaro_test_sshd kelvaro_xdrive
  GTest::gtest_main)
target_include_directories(audit_window_tests PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(audit_window_tests PRIVATE KELVARO_APP="$<TARGET_FILE:kelvaro>"
  KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(audit_window_tests kelvaro)
math(EXPR _t "300 * ${KELVARO_TIMEOUT_SCALE}")
add_test(NAME audit.window
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb ${CMAKE_CURRENT_LIST_DIR}/app/with-keyring
          $<TARGET_FILE:audit_window_tests>)
set_tests_properties(audit.window PROPERTIES LABELS window TIMEOUT ${_t})
