# Output throughput and memory of the bridge's relay on loopback (run by hand).
add_executable(kelvaro_bridge_bench ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cpp)
target_link_libraries(kelvaro_bridge_bench PRIVATE kelvaro_bridge kelvaro_boost)
