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
  gtest_discover_tests(hosts_tests TEST_PREFIX "hosts." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 120)
endif()
