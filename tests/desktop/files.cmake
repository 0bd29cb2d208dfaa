# The file manager's model: pure rules and the session against a fake
# connection (unit), and against a real sshd with the service double (peer).
add_executable(files_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/files_rules_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files_session_test.cpp)
target_include_directories(files_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(files_unit_tests PRIVATE kelvaro_shell kelvaro_servicedouble kelvaro_platform_shell
  GTest::gtest_main)
gtest_discover_tests(files_unit_tests TEST_PREFIX "files." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 60)

add_executable(files_sshd_tests ${CMAKE_CURRENT_LIST_DIR}/files_sshd_test.cpp)
target_include_directories(files_sshd_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(files_sshd_tests PRIVATE kelvaro_shell kelvaro_servicedouble kelvaro_platform_shell
  kelvaro_test_sshd GTest::gtest_main)
target_compile_options(files_sshd_tests PRIVATE -Wno-missing-field-initializers)
gtest_discover_tests(files_sshd_tests TEST_PREFIX "files." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS peer TIMEOUT 180)
