# The terminal window process: holds the window's sessions at the bridge and
# shows the terminal page in a web view window.
add_library(kelvaro_termwindow STATIC
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_parts.cpp)
target_include_directories(kelvaro_termwindow PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_termwindow PUBLIC kelvaro_base PRIVATE kelvaro_platform_webview CURL::libcurl)
