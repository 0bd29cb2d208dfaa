# Throughput of the command recorder on the corpus of recorded shell sessions.
add_executable(kelvaro_recorder_bench ${CMAKE_CURRENT_LIST_DIR}/recorder_bench.cpp)
target_link_libraries(kelvaro_recorder_bench PRIVATE kelvaro_recorder kelvaro_test_sessions benchmark::benchmark)
target_compile_definitions(kelvaro_recorder_bench PRIVATE
  KELVARO_CORPUS_DIR="${PROJECT_SOURCE_DIR}/tests/support/shellcorpus/sessions")
