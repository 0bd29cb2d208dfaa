# The main window's pieces: start size, version line and update notice, the
# sign-in screen, in headless frames.
if(TARGET kelvaro_test_ui)
  add_executable(shell_tests
    ${CMAKE_CURRENT_LIST_DIR}/shell/startup_size_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/update_view_test.cpp
  )
  target_link_libraries(shell_tests PRIVATE kelvaro_desktop_window kelvaro_platform_xdpi kelvaro_test_ui
    GTest::gtest_main)
  target_include_directories(shell_tests PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(shell_tests TEST_PREFIX "shell." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 120)
endif()
