# The terminal window process.
add_library(kelvaro_termwindow STATIC ${CMAKE_CURRENT_LIST_DIR}/window_stub.cpp)
target_link_libraries(kelvaro_termwindow PUBLIC kelvaro_base)
