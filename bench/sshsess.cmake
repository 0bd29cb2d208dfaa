# Throughput of sshsess transfers next to OpenSSH's sftp client (built, not run by the tests).
add_executable(sshsess_bench ${CMAKE_CURRENT_LIST_DIR}/sshsess_bench.cpp)
target_link_libraries(sshsess_bench PRIVATE kelvaro_sshsess kelvaro_test_sshd)
target_compile_options(sshsess_bench PRIVATE -Wno-missing-field-initializers)
