# The main window's pieces: start size, version line and update notice, the
# sign-in screen, in headless frames.
if(TARGET kelvaro_test_ui)
  add_executable(shell_tests
    ${CMAKE_CURRENT_LIST_DIR}/shell/startup_size_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/update_view_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/login_test.cpp
  )
  target_link_libraries(shell_tests PRIVATE kelvaro_desktop_window kelvaro_test_ui
    kelvaro_servicedouble kelvaro_bridge kelvaro_client
    GTest::gtest_main)
  target_include_directories(shell_tests PRIVATE ${PROJECT_SOURCE_DIR})
  math(EXPR _t "120 * ${KELVARO_TIMEOUT_SCALE}")
  gtest_discover_tests(shell_tests TEST_PREFIX "shell." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT ${_t})
endif()

# The page switch over the record (the shell tests' fixture).
add_executable(shell_page_tests ${CMAKE_CURRENT_LIST_DIR}/shell/page_test.cpp)
target_link_libraries(shell_page_tests PRIVATE kelvaro_shell kelvaro_bridge kelvaro_servicedouble kelvaro_platform_shell
  GTest::gtest_main)
target_include_directories(shell_page_tests PRIVATE ${PROJECT_SOURCE_DIR})
gtest_discover_tests(shell_page_tests TEST_PREFIX "shell." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 120)

# The real app under Xvfb (and a Secret Service of its own) against the
# service double; screenshots go to artifacts/shell.
pkg_check_modules(KELVARO_DRIVE_X11 REQUIRED IMPORTED_TARGET GLOBAL x11)
add_executable(shell_window_tests
  ${CMAKE_CURRENT_LIST_DIR}/shell/app_window_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/appdrive.cpp
)
target_include_directories(shell_window_tests PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(shell_window_tests PRIVATE kelvaro_servicedouble kelvaro_test_sshd kelvaro_xdrive
  GTest::gtest_main)
target_compile_definitions(shell_window_tests PRIVATE KELVARO_APP="$<TARGET_FILE:kelvaro>"
  KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
if(KELVARO_SANITIZE)
  target_compile_definitions(shell_window_tests PRIVATE KELVARO_SLOW_BUILD)
endif()
add_dependencies(shell_window_tests kelvaro)
add_test(NAME shell.window
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb ${CMAKE_CURRENT_LIST_DIR}/app/with-keyring
          $<TARGET_FILE:shell_window_tests>)
set_tests_properties(shell.window PROPERTIES LABELS window TIMEOUT 900)

# Sign-out and close at once, with a slow Secret Service (the private keyring
# behind a bus proxy that delays every message to it).
add_executable(shell_signout_window_tests ${CMAKE_CURRENT_LIST_DIR}/shell/signout_window_test.cpp)
target_link_libraries(shell_signout_window_tests PRIVATE kelvaro_servicedouble kelvaro_xdrive kelvaro_platform_shell
  GTest::gtest_main)
target_compile_definitions(shell_signout_window_tests PRIVATE KELVARO_APP="$<TARGET_FILE:kelvaro>"
  KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(shell_signout_window_tests kelvaro)
add_test(NAME shell.window.signout
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb ${CMAKE_CURRENT_LIST_DIR}/app/with-keyring
          $<TARGET_FILE:shell_signout_window_tests>)
set_tests_properties(shell.window.signout PROPERTIES LABELS window TIMEOUT 300)

# The window host's wake events (a real window on a private Xvfb).
add_executable(shell_host_tests ${CMAKE_CURRENT_LIST_DIR}/shell/host_wake_test.cpp)
target_link_libraries(shell_host_tests PRIVATE kelvaro_ui kelvaro_xdrive GTest::gtest_main)
add_test(NAME shell.host_wake COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb $<TARGET_FILE:shell_host_tests>)
set_tests_properties(shell.host_wake PROPERTIES LABELS window TIMEOUT 120)
