# Frame build time of the UI layer, headless (no GPU).
if(TARGET benchmark::benchmark)
  add_executable(ui_bench ${CMAKE_CURRENT_LIST_DIR}/ui_bench.cpp)
  target_link_libraries(ui_bench PRIVATE kelvaro_test_ui benchmark::benchmark)
endif()
