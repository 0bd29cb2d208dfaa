# The desktop application's entry (the shell and its pages link in here).
add_library(kelvaro_desktop_app STATIC ${CMAKE_CURRENT_LIST_DIR}/run.cpp)
target_link_libraries(kelvaro_desktop_app PUBLIC kelvaro_base)
