# Start-up of the launcher alone ("kelvaro --help") against "ssh -V".
add_executable(kelvaro_cli_bench ${CMAKE_CURRENT_LIST_DIR}/cli_bench.cpp)
target_compile_definitions(kelvaro_cli_bench PRIVATE KELVARO_APP="$<TARGET_FILE:kelvaro>")
add_dependencies(kelvaro_cli_bench kelvaro)
