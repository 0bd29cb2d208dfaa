# A program on a pseudo-terminal as a termview::Terminal (live shells in tests).
add_library(kelvaro_test_pty STATIC ${CMAKE_CURRENT_LIST_DIR}/pty/pty_terminal.cpp)
target_include_directories(kelvaro_test_pty PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kelvaro_test_pty PUBLIC kelvaro_termtypes PRIVATE util)

add_executable(kelvaro_test_pty_tests ${CMAKE_CURRENT_LIST_DIR}/pty/pty_terminal_test.cpp)
target_link_libraries(kelvaro_test_pty_tests PRIVATE kelvaro_test_pty GTest::gtest_main)
gtest_discover_tests(kelvaro_test_pty_tests TEST_PREFIX "support." DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS peer TIMEOUT 30)
