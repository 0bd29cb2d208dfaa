# Frame build time of the host cards page with 2,000 hosts, headless.
if(TARGET kelvaro_test_ui)
  add_executable(hosts_bench ${CMAKE_CURRENT_LIST_DIR}/hosts_bench.cpp)
  target_link_libraries(hosts_bench PRIVATE kelvaro_hosts kelvaro_test_ui)
  target_include_directories(hosts_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()
