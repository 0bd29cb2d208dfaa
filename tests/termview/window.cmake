# The terminal window process: its pure parts and the hold connection.
add_executable(kelvaro_termwindow_parts_tests ${CMAKE_CURRENT_LIST_DIR}/window_parts_test.cpp)
target_link_libraries(kelvaro_termwindow_parts_tests PRIVATE kelvaro_termwindow GTest::gtest_main)
gtest_discover_tests(kelvaro_termwindow_parts_tests TEST_PREFIX "termview." DISCOVERY_TIMEOUT 30
                     PROPERTIES TIMEOUT 60)
