# The file manager's folder transfers next to OpenSSH's sftp -r, and the
# redraw count of a large upload (built, not run by the tests).
add_executable(files_bench ${CMAKE_CURRENT_LIST_DIR}/files_bench.cpp)
target_link_libraries(files_bench PRIVATE kelvaro_shell kelvaro_servicedouble kelvaro_platform_shell kelvaro_test_sshd
  kelvaro_test_delayproxy)
target_compile_options(files_bench PRIVATE -Wno-missing-field-initializers)
