# Team administration: the team list with its action card and dialogs, the
# members page with the invitation, member editing, the profile page and the
# permission pages.
add_library(kelvaro_teams STATIC
  ${CMAKE_CURRENT_LIST_DIR}/teams_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/teams_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/members_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/member_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/perm_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/perm_choice.cpp)
target_include_directories(kelvaro_teams PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_teams PUBLIC kelvaro_shell kelvaro_widgets kelvaro_desktop_audit kelvaro_hosts)
target_sources(kelvaro_teams PRIVATE ${CMAKE_CURRENT_LIST_DIR}/teams_parts.cpp)
# The home frame's table names these pages (home_parts.cpp).
if(TARGET kelvaro_desktop_home)
  target_link_libraries(kelvaro_desktop_home PUBLIC kelvaro_teams)
endif()
