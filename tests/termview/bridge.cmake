# Bridge tests: registry and relay logic in process, routes and WebSockets
# over loopback with fake terminals.
# The fakes and clients, compiled once: the only test code that holds Beast.
add_library(kelvaro_test_bridge STATIC ${CMAKE_CURRENT_LIST_DIR}/bridge_fakes.cpp)
target_include_directories(kelvaro_test_bridge PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kelvaro_test_bridge PUBLIC kelvaro_termtypes PRIVATE kelvaro_boost)

add_executable(kelvaro_bridge_tests
  ${CMAKE_CURRENT_LIST_DIR}/bridge_registry_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_relay_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_routes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_ws_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_early_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_shell_test.cpp)
# The WebSocket and route tests reach into the server (bridge_server.h) for
# its limits, so they see Beast with the same settings as the bridge.
target_link_libraries(kelvaro_bridge_tests PRIVATE
  kelvaro_bridge kelvaro_recorder kelvaro_termassets kelvaro_test_pty kelvaro_test_bridge kelvaro_boost GTest::gtest_main)
# Floods through the sanitizer build on a loaded machine take minutes.
math(EXPR _bridge_limit "60 * ${KELVARO_TIMEOUT_SCALE}")
gtest_discover_tests(kelvaro_bridge_tests TEST_PREFIX "bridge." DISCOVERY_TIMEOUT 60 TEST_FILTER "-BridgeShell.*"
                     PROPERTIES LABELS unit TIMEOUT ${_bridge_limit})
# A local bash on a pty behind the bridge.
gtest_discover_tests(kelvaro_bridge_tests TEST_PREFIX "bridge." DISCOVERY_TIMEOUT 60 TEST_FILTER "BridgeShell.*"
                     PROPERTIES LABELS peer TIMEOUT ${_bridge_limit})
