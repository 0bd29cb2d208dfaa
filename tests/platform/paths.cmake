# The per-user configuration folder over real files (links, modes, owners).
add_executable(platform_paths_tests ${CMAKE_CURRENT_LIST_DIR}/paths_test.cpp)
target_link_libraries(platform_paths_tests PRIVATE kelvaro_platform GTest::gtest_main)
gtest_discover_tests(platform_paths_tests TEST_PREFIX "platform." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 30)
