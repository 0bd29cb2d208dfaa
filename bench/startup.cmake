# Start-up against a bare window (bench/startup_bench.sh runs both).
add_executable(bare_window ${CMAKE_CURRENT_LIST_DIR}/bare_window.cpp)
target_link_libraries(bare_window PRIVATE PkgConfig::IMGUI PkgConfig::SDL2 PkgConfig::FREETYPE OpenGL::GL)
add_executable(hosts_double ${CMAKE_CURRENT_LIST_DIR}/hosts_double.cpp)
target_link_libraries(hosts_double PRIVATE kelvaro_servicedouble)
