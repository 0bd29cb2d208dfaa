# The desktop shell's system services: the secret store (libsecret over the
# Secret Service), safe private file writes and process spawning.
add_library(kelvaro_platform_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/secretstore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spawn.cpp)
target_include_directories(kelvaro_platform_shell PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_platform_shell PUBLIC kelvaro_base PRIVATE PkgConfig::LIBSECRET Threads::Threads)
