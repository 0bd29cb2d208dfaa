# GoogleTest, the JSON library (through the service double) and the standard
# headers are parsed by almost every test program, once per batch of sources:
# one precompiled header built once serves them all (kelvaro_test_pch_reuse
# in tests/CMakeLists.txt hands it to each test target).
add_library(kelvaro_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch/pch.cpp)
target_link_libraries(kelvaro_test_pch PRIVATE GTest::gtest nlohmann_json::nlohmann_json)
set_target_properties(kelvaro_test_pch PROPERTIES UNITY_BUILD OFF)
target_compile_definitions(kelvaro_test_pch PRIVATE _REENTRANT)
target_precompile_headers(kelvaro_test_pch PRIVATE
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring>
  <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <optional> <set>
  <sstream> <string> <string_view> <thread> <utility> <vector>
  <gtest/gtest.h> <nlohmann/json.hpp>)
