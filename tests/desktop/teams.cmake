# Team administration's first half: the pure rules, and headless frames of
# the team list, the action card, the dialogs, the members page and member
# editing against the service double.
if(TARGET kelvaro_test_ui)
  add_executable(teams_tests
    ${CMAKE_CURRENT_LIST_DIR}/teams/rules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/teams/pages_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/teams/admin_rules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/teams/admin_pages_test.cpp)
  target_link_libraries(teams_tests PRIVATE kelvaro_teams kelvaro_test_ui kelvaro_servicedouble kelvaro_platform_shell
    GTest::gtest_main)
  target_include_directories(teams_tests PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/app)
  target_compile_definitions(teams_tests PRIVATE KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
  math(EXPR _t "180 * ${KELVARO_TIMEOUT_SCALE}")
  gtest_discover_tests(teams_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT ${_t})
endif()

# The real app under Xvfb (and a Secret Service of its own) against the
# service double; screenshots go to artifacts/teams.
add_executable(teams_window_tests
  ${CMAKE_CURRENT_LIST_DIR}/teams/window_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/appdrive.cpp)
target_include_directories(teams_window_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/shell ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(teams_window_tests PRIVATE kelvaro_servicedouble kelvaro_test_sshd kelvaro_xdrive
  GTest::gtest_main)
target_compile_definitions(teams_window_tests PRIVATE KELVARO_APP="$<TARGET_FILE:kelvaro>"
  KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(teams_window_tests kelvaro)
add_test(NAME teams.window
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb ${CMAKE_CURRENT_LIST_DIR}/app/with-keyring
          $<TARGET_FILE:teams_window_tests>)
math(EXPR _wt "300 * ${KELVARO_TIMEOUT_SCALE}")
set_tests_properties(teams.window PROPERTIES LABELS window TIMEOUT ${_wt})

# The profile and permission pages in the real app under Xvfb against the
# service double; screenshots go to artifacts/admin.
add_executable(admin_window_tests ${CMAKE_CURRENT_LIST_DIR}/teams/admin_window_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/appdrive.cpp)
target_include_directories(admin_window_tests PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(admin_window_tests PRIVATE kelvaro_servicedouble kelvaro_test_sshd kelvaro_xdrive
  GTest::gtest_main)
target_compile_definitions(admin_window_tests PRIVATE KELVARO_APP="$<TARGET_FILE:kelvaro>"
  KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(admin_window_tests kelvaro)
add_test(NAME admin.window
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb ${CMAKE_CURRENT_LIST_DIR}/app/with-keyring
          $<TARGET_FILE:admin_window_tests>)
set_tests_properties(admin.window PROPERTIES LABELS window TIMEOUT ${_wt})
