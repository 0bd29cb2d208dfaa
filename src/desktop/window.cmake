# The main window, its frame and the sign-in screen.
add_library(kelvaro_desktop_window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_view.cpp
)
target_include_directories(kelvaro_desktop_window PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_desktop_window PUBLIC kelvaro_widgets kelvaro_ui kelvaro_base
  PRIVATE kelvaro_config kelvaro_platform_xdpi PkgConfig::SDL2)
