# The main window, its frame and the sign-in screen, and what the desktop
# role's entry (run.cpp, in kelvaro_desktop_app) needs of them.
add_library(kelvaro_desktop_window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame.cpp
)
target_include_directories(kelvaro_desktop_window PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_desktop_window PUBLIC kelvaro_shell kelvaro_widgets kelvaro_ui kelvaro_base kelvaro_desktop_home
  PRIVATE kelvaro_config kelvaro_platform_screen kelvaro_platform_pick PkgConfig::SDL2)
target_link_libraries(kelvaro_desktop_app PRIVATE kelvaro_desktop_window kelvaro_shell kelvaro_bridge kelvaro_client)
