# The recorder's corpus of real shell sessions: the session format, the small
# recorder that makes them (shellcorpus OUTDIR [FILTER]) and the sessions.
add_library(kelvaro_test_sessions STATIC ${CMAKE_CURRENT_LIST_DIR}/shellcorpus/session.cpp)
target_include_directories(kelvaro_test_sessions PUBLIC ${CMAKE_CURRENT_LIST_DIR})

add_executable(shellcorpus ${CMAKE_CURRENT_LIST_DIR}/shellcorpus/main.cpp)
target_link_libraries(shellcorpus PRIVATE kelvaro_test_sessions kelvaro_test_pty kelvaro_test_sshd)
# gcc 12 takes the members a brace-built scenario leaves out for uninitialised
# temporaries at the end of the scenario tables: a false alarm.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(shellcorpus PRIVATE -Wno-maybe-uninitialized)
endif()
# The recorder is run by hand to make new sessions, never by a test: a
# sanitizer build makes it only when asked.
if(KELVARO_SANITIZE)
  set_target_properties(shellcorpus PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
