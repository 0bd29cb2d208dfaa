# The file page: pure tables and headless frames over the record with a
# fake connection.
add_executable(filepage_tests ${CMAKE_CURRENT_LIST_DIR}/filepage_test.cpp)
target_include_directories(filepage_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR})
target_link_libraries(filepage_tests PRIVATE kelvaro_filepage kelvaro_servicedouble kelvaro_platform_shell
  kelvaro_test_ui GTest::gtest_main)
math(EXPR _t "120 * ${KELVARO_TIMEOUT_SCALE}")
gtest_discover_tests(filepage_tests TEST_PREFIX "filepage." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT ${_t})

# The page's interaction: selection, the menu, the dialogs, drag and drop.
add_executable(fileinteraction_tests ${CMAKE_CURRENT_LIST_DIR}/files/interaction_test.cpp)
target_include_directories(fileinteraction_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR})
target_link_libraries(fileinteraction_tests PRIVATE kelvaro_filepage kelvaro_servicedouble kelvaro_platform_shell
  kelvaro_test_ui GTest::gtest_main)
gtest_discover_tests(fileinteraction_tests TEST_PREFIX "fileinteraction." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT ${_t})
