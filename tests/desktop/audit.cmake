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
