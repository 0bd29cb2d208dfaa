# A loopback TCP proxy with a fixed one-way delay, for transfers at a distance.
add_library(kelvaro_test_delayproxy STATIC ${CMAKE_CURRENT_LIST_DIR}/delayproxy/delayproxy.cpp)
target_include_directories(kelvaro_test_delayproxy PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kelvaro_test_delayproxy PUBLIC Threads::Threads)
