# A real OpenSSH sshd for tests of any module that dials SSH.
add_library(kelvaro_test_sshd STATIC ${CMAKE_CURRENT_LIST_DIR}/sshd/sshd.cpp)
target_include_directories(kelvaro_test_sshd PUBLIC ${CMAKE_CURRENT_LIST_DIR})
