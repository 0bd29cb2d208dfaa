# A terminal launch against the window alone (run by hand under with-xvfb).
if(TARGET kelvaro_test_sshd)
  add_executable(kelvaro_launch_bench ${CMAKE_CURRENT_LIST_DIR}/launch_bench.cpp)
  target_link_libraries(kelvaro_launch_bench PRIVATE kelvaro_shell kelvaro_bridge kelvaro_servicedouble
    kelvaro_platform_shell kelvaro_test_sshd)
  target_compile_definitions(kelvaro_launch_bench PRIVATE KELVARO_APP="$<TARGET_FILE:kelvaro>")
  add_dependencies(kelvaro_launch_bench kelvaro)
endif()
