# SFTP transfers of sshsess next to OpenSSH's sftp client through a delay proxy (built, not run by the tests).
add_executable(sshsess_bench ${CMAKE_CURRENT_LIST_DIR}/sshsess_bench.cpp)
target_link_libraries(sshsess_bench PRIVATE kelvaro_test_sshd kelvaro_test_delayproxy)
target_compile_options(sshsess_bench PRIVATE -Wno-missing-field-initializers)
add_executable(sshsess_bench_client ${CMAKE_CURRENT_LIST_DIR}/sshsess_bench_client.cpp)
target_link_libraries(sshsess_bench_client PRIVATE kelvaro_sshsess)
add_dependencies(sshsess_bench sshsess_bench_client)
