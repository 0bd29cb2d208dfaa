# The X11 font DPI (Xft.dpi) that sizes the main window.
pkg_check_modules(KELVARO_X11 REQUIRED IMPORTED_TARGET GLOBAL x11)
add_library(kelvaro_platform_xdpi STATIC ${CMAKE_CURRENT_LIST_DIR}/xdpi.cpp)
target_include_directories(kelvaro_platform_xdpi PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_platform_xdpi PRIVATE PkgConfig::KELVARO_X11)
