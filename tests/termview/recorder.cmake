# Command recorder tests: its units and the recorder as the relay drives it
# (unit), live shells on a pty (peer).
add_executable(kelvaro_recorder_tests
  ${CMAKE_CURRENT_LIST_DIR}/recorder_text_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_screen_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_edit_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_capture_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_tests.cpp)
target_link_libraries(kelvaro_recorder_tests PRIVATE kelvaro_recorder GTest::gtest_main)
gtest_discover_tests(kelvaro_recorder_tests TEST_PREFIX "recorder." DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS unit TIMEOUT 60)

add_executable(kelvaro_recorder_seq_tests ${CMAKE_CURRENT_LIST_DIR}/recorder_seq_tests.cpp)
target_link_libraries(kelvaro_recorder_seq_tests PRIVATE kelvaro_recorder GTest::gtest_main)
add_test(NAME recorder.seq COMMAND kelvaro_recorder_seq_tests)
set_tests_properties(recorder.seq PROPERTIES LABELS unit TIMEOUT 30)

add_executable(kelvaro_recorder_live_tests ${CMAKE_CURRENT_LIST_DIR}/recorder_live_tests.cpp)
target_link_libraries(kelvaro_recorder_live_tests PRIVATE kelvaro_recorder kelvaro_test_pty GTest::gtest_main)
gtest_discover_tests(kelvaro_recorder_live_tests TEST_PREFIX "recorder.live." DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS peer TIMEOUT 120)

# Every recorded session of the corpus in tests/support/shellcorpus/sessions.
add_executable(kelvaro_recorder_corpus_tests ${CMAKE_CURRENT_LIST_DIR}/recorder_corpus_tests.cpp)
target_link_libraries(kelvaro_recorder_corpus_tests PRIVATE kelvaro_recorder kelvaro_test_sessions GTest::gtest_main)
target_include_directories(kelvaro_recorder_corpus_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(kelvaro_recorder_corpus_tests PRIVATE
  KELVARO_CORPUS_DIR="${PROJECT_SOURCE_DIR}/tests/support/shellcorpus/sessions")
# One process for the whole table: a process per session costs more than
# its replay, above all under the sanitizers.
kelvaro_gtest_suites(kelvaro_recorder_corpus_tests "recorder." TIMEOUT 120 PROPERTIES LABELS unit)
