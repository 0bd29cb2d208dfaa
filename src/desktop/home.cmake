# The signed-in home screen's frame: page router and dialog stack, header,
# account menu, banner and error toast. The pages and dialogs plug in through
# home_parts.cpp.
find_package(ICU REQUIRED COMPONENTS uc)
add_library(kelvaro_desktop_home STATIC
  ${CMAKE_CURRENT_LIST_DIR}/home.cpp
  ${CMAKE_CURRENT_LIST_DIR}/home_header.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toast.cpp
  ${CMAKE_CURRENT_LIST_DIR}/home_parts.cpp
)
target_include_directories(kelvaro_desktop_home PUBLIC ${PROJECT_SOURCE_DIR}/src)
# The window's frame calls the home frame, which uses the window's update
# row and version label: the two libraries need each other.
target_link_libraries(kelvaro_desktop_home PUBLIC kelvaro_desktop_window kelvaro_shell kelvaro_widgets kelvaro_ui
  kelvaro_base PRIVATE ICU::uc)
