# The web view host (WebKitGTK on GTK3) and the display metrics for placing
# windows.
add_library(kelvaro_platform_webview STATIC
  ${CMAKE_CURRENT_LIST_DIR}/webview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen.cpp)
target_include_directories(kelvaro_platform_webview PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_platform_webview PUBLIC kelvaro_base PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
