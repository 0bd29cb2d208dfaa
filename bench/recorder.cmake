# Throughput of the command recorder's output path.
add_executable(kelvaro_recorder_bench ${CMAKE_CURRENT_LIST_DIR}/recorder_bench.cpp)
target_link_libraries(kelvaro_recorder_bench PRIVATE kelvaro_recorder benchmark::benchmark)
