# The desktop shell's model against the service double, fakes of the bridge,
# the launcher and the secret store, and an injectable clock.
add_executable(app_tests
  ${CMAKE_CURRENT_LIST_DIR}/app/record_test.cpp)
target_link_libraries(app_tests PRIVATE kelvaro_shell GTest::gtest_main)
gtest_discover_tests(app_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS unit TIMEOUT 120)
