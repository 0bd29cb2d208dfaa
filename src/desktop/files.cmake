# The remote file manager's model: pure rules (paths, listing order, name
# checks, upload planning) and its connection over sshsess.
pkg_check_modules(KELVARO_ICU REQUIRED IMPORTED_TARGET icu-uc)
add_library(kelvaro_files STATIC
  ${CMAKE_CURRENT_LIST_DIR}/files_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files_conn.cpp
)
target_include_directories(kelvaro_files PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_files PUBLIC kelvaro_base kelvaro_sshsess PRIVATE PkgConfig::KELVARO_ICU)
