# A real OpenSSH sshd for tests of any module that dials SSH.
add_library(kelvaro_test_sshd STATIC ${CMAKE_CURRENT_LIST_DIR}/sshd/sshd.cpp)
target_include_directories(kelvaro_test_sshd PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# An SFTP subsystem that changes some of OpenSSH's answers (see the file).
add_executable(sftpfault ${CMAKE_CURRENT_LIST_DIR}/sshd/sftpfault.cpp)
target_link_libraries(sftpfault PRIVATE Threads::Threads)
target_compile_definitions(kelvaro_test_sshd PUBLIC KELVARO_SFTPFAULT="$<TARGET_FILE:sftpfault>")
add_dependencies(kelvaro_test_sshd sftpfault)
