# The desktop shell's model against the service double, fakes of the bridge,
# the launcher and the secret store, and an injectable clock.
add_executable(app_tests
  ${CMAKE_CURRENT_LIST_DIR}/app/record_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/session_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/requests_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/launch_test.cpp)
target_link_libraries(app_tests PRIVATE kelvaro_shell kelvaro_bridge kelvaro_servicedouble kelvaro_platform_shell GTest::gtest_main)
gtest_discover_tests(app_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS unit TIMEOUT 120)
