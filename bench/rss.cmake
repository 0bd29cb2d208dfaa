# Memory of the desktop app signed in with 2,000 hosts (run by hand under with-xvfb).
if(TARGET shell_window_tests)
  add_executable(kelvaro_rss_bench ${CMAKE_CURRENT_LIST_DIR}/rss_bench.cpp)
  target_include_directories(kelvaro_rss_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/desktop/shell)
  target_link_libraries(kelvaro_rss_bench PRIVATE kelvaro_servicedouble kelvaro_xdrive)
  target_compile_definitions(kelvaro_rss_bench PRIVATE KELVARO_APP="$<TARGET_FILE:kelvaro>")
  add_dependencies(kelvaro_rss_bench kelvaro)
endif()
