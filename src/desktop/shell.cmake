# The desktop shell's model: the application record and its snapshot, the
# account and the stored session, the requests, terminal launching, command
# reporting and the update check.
add_library(kelvaro_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filesession.cpp)
target_include_directories(kelvaro_shell PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_shell
  PUBLIC kelvaro_ui kelvaro_ui_editor kelvaro_client kelvaro_service kelvaro_sshsess kelvaro_termtypes kelvaro_base
  PRIVATE kelvaro_bridge kelvaro_config kelvaro_platform kelvaro_platform_shell nlohmann_json::nlohmann_json)
