# Frame build time of the file page over 10,000 entries in both views.
if(TARGET benchmark::benchmark)
  add_executable(filepage_bench ${CMAKE_CURRENT_LIST_DIR}/filepage_bench.cpp)
  target_link_libraries(filepage_bench PRIVATE kelvaro_filepage kelvaro_test_ui benchmark::benchmark)
endif()
