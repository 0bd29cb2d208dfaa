# The machine facts told to the service: time zone and model.
add_executable(platform_machine_tests ${CMAKE_CURRENT_LIST_DIR}/machine_test.cpp)
target_include_directories(platform_machine_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(platform_machine_tests PRIVATE kelvaro_platform GTest::gtest_main)
gtest_discover_tests(platform_machine_tests TEST_PREFIX "platform." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 30)
