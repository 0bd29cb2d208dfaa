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

# The interaction in the real app under Xvfb against a real sshd; screenshots
# go to artifacts/files.
add_executable(fileinteraction_window_tests
  ${CMAKE_CURRENT_LIST_DIR}/files/interaction_window_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosts/xerrors.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/appdrive.cpp
)
target_link_libraries(fileinteraction_window_tests PRIVATE kelvaro_servicedouble kelvaro_test_sshd kelvaro_xdrive
  GTest::gtest_main)
target_include_directories(fileinteraction_window_tests PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(fileinteraction_window_tests PRIVATE KELVARO_APP="$<TARGET_FILE:kelvaro>"
  KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(fileinteraction_window_tests kelvaro)
# It makes its folders in a server root of its own: no lock against the
# other file drives.
math(EXPR _w "300 * ${KELVARO_TIMEOUT_SCALE}")
add_test(NAME fileinteraction.window
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb ${CMAKE_CURRENT_LIST_DIR}/app/with-keyring
          $<TARGET_FILE:fileinteraction_window_tests>)
set_tests_properties(fileinteraction.window PROPERTIES LABELS window TIMEOUT ${_w})
