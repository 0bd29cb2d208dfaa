# The DPI rule and the desktop's Xft.dpi without GTK (the main window's
# host uses it; the GTK metrics live with the web view host).
pkg_check_modules(KELVARO_X11 REQUIRED IMPORTED_TARGET GLOBAL x11)
add_library(kelvaro_platform_screen STATIC ${CMAKE_CURRENT_LIST_DIR}/screen_dpi.cpp)
target_include_directories(kelvaro_platform_screen PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_platform_screen PUBLIC kelvaro_base PRIVATE PkgConfig::KELVARO_X11)
