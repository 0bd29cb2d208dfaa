# The host screens: cards and search, the host form, split-screen connect
# and the team host list.
pkg_check_modules(KELVARO_HOSTS_ICU REQUIRED IMPORTED_TARGET icu-uc)
add_library(kelvaro_hosts STATIC
  ${CMAKE_CURRENT_LIST_DIR}/hosts_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosts_cards.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/split_connect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosts_parts.cpp
)
target_include_directories(kelvaro_hosts PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_hosts PUBLIC kelvaro_shell kelvaro_widgets kelvaro_ui kelvaro_base
  PRIVATE PkgConfig::KELVARO_HOSTS_ICU)
# The home frame draws them.
target_link_libraries(kelvaro_desktop_home PRIVATE kelvaro_hosts)
