# The file manager's model: pure rules (unit), the session against a fake
# connection (unit) and against a real sshd and the service double (peer).
add_executable(files_unit_tests ${CMAKE_CURRENT_LIST_DIR}/files_rules_test.cpp)
target_link_libraries(files_unit_tests PRIVATE kelvaro_files GTest::gtest_main)
gtest_discover_tests(files_unit_tests TEST_PREFIX "files." PROPERTIES LABELS unit TIMEOUT 60)
