# The command audit: page 8 with its filters and query, the record sheet,
# the date-time range picker, the command detail view and the refresh icon.
add_library(kelvaro_desktop_audit STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audit_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audit_icon.cpp
)
target_include_directories(kelvaro_desktop_audit PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_desktop_audit PUBLIC kelvaro_shell kelvaro_widgets kelvaro_ui kelvaro_base)
# The home frame's parts table plugs the page and the detail view in.
cmake_language(DEFER CALL target_link_libraries kelvaro_desktop_home PUBLIC kelvaro_desktop_audit)
