# The system font lookup against the fonts installed on this machine.
add_executable(platform_fontfiles_tests ${CMAKE_CURRENT_LIST_DIR}/fontfiles_test.cpp)
target_link_libraries(platform_fontfiles_tests PRIVATE kelvaro_platform_fontfiles PkgConfig::FREETYPE GTest::gtest_main)
gtest_discover_tests(platform_fontfiles_tests TEST_PREFIX "platform." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 60)
