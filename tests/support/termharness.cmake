# A real bridge with scripted hosts whose shells are local bash on a pty;
# driven over stdin/stdout by the browser and window tests.
add_executable(kelvaro_termharness ${CMAKE_CURRENT_LIST_DIR}/termharness/main.cpp)
target_link_libraries(kelvaro_termharness PRIVATE kelvaro_bridge kelvaro_test_pty kelvaro_boost nlohmann_json::nlohmann_json)
