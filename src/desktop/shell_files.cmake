# The remote file manager's model, part of the shell's library: pure rules
# (paths, listing order, name checks, upload planning), its connection over
# sshsess, the session, the actions, the transfers and the editor's model.
pkg_check_modules(KELVARO_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_sources(kelvaro_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/files_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files_conn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files_transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files_editor.cpp
)
target_link_libraries(kelvaro_shell PUBLIC kelvaro_platform_pick PRIVATE PkgConfig::KELVARO_ICU)
