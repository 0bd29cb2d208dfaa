# Start-up time and idle CPU of the desktop app (run by hand under with-xvfb).
if(TARGET shell_window_tests)
  add_executable(kelvaro_shell_bench ${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/desktop/shell/xdrive.cpp)
  target_include_directories(kelvaro_shell_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/desktop/shell ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(kelvaro_shell_bench PRIVATE kelvaro_servicedouble PkgConfig::KELVARO_DRIVE_X11)
  target_compile_definitions(kelvaro_shell_bench PRIVATE KELVARO_APP="$<TARGET_FILE:kelvaro>")
  add_dependencies(kelvaro_shell_bench kelvaro)
endif()
