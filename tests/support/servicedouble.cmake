# The service double: a library for in-process tests and a hand-run server.
add_library(kelvaro_servicedouble STATIC
  ${CMAKE_CURRENT_LIST_DIR}/servicedouble/servicedouble.cpp
  ${CMAKE_CURRENT_LIST_DIR}/servicedouble/server.cpp)
target_include_directories(kelvaro_servicedouble PUBLIC ${CMAKE_CURRENT_LIST_DIR}/servicedouble)
target_link_libraries(kelvaro_servicedouble PUBLIC kelvaro_base nlohmann_json::nlohmann_json
  PRIVATE kelvaro_service kelvaro_boost)

add_executable(servicedouble ${CMAKE_CURRENT_LIST_DIR}/servicedouble/main.cpp)
# --sshd: the demo hosts dial the tests' sshd fixture.
target_link_libraries(servicedouble PRIVATE kelvaro_servicedouble kelvaro_test_sshd)
# No test runs the server: a sanitizer build makes it only when asked.
if(KELVARO_SANITIZE)
  set_target_properties(servicedouble PROPERTIES EXCLUDE_FROM_ALL ON)
endif()

add_executable(servicedouble_tests ${CMAKE_CURRENT_LIST_DIR}/servicedouble/servicedouble_test.cpp)
target_link_libraries(servicedouble_tests PRIVATE kelvaro_servicedouble kelvaro_client GTest::gtest_main)
gtest_discover_tests(servicedouble_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 60)
