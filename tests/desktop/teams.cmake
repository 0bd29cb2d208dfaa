# Team administration's first half: the pure rules, and headless frames of
# the team list, the action card, the dialogs, the members page and member
# editing against the service double.
if(TARGET kelvaro_test_ui)
  add_executable(teams_tests
    ${CMAKE_CURRENT_LIST_DIR}/teams/rules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/teams/pages_test.cpp)
  target_link_libraries(teams_tests PRIVATE kelvaro_teams kelvaro_test_ui kelvaro_servicedouble kelvaro_platform_shell
    GTest::gtest_main)
  target_include_directories(teams_tests PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/app)
  target_compile_definitions(teams_tests PRIVATE KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
  gtest_discover_tests(teams_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 180)
endif()
