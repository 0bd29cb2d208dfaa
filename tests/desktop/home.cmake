# The home screen's frame in headless frames over a real record and the
# service double (stub pages and dialogs), and the real app under Xvfb.
if(TARGET kelvaro_test_ui)
  add_executable(home_tests ${CMAKE_CURRENT_LIST_DIR}/home_test.cpp)
  target_link_libraries(home_tests PRIVATE kelvaro_desktop_home kelvaro_test_ui kelvaro_servicedouble kelvaro_bridge
    kelvaro_client GTest::gtest_main)
  target_include_directories(home_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(home_tests PRIVATE KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
  gtest_discover_tests(home_tests TEST_PREFIX "home." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 120)
endif()
