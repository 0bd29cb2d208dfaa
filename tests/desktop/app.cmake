# The desktop shell's model against the service double, fakes of the bridge,
# the launcher and the secret store, and an injectable clock.
add_executable(app_tests
  ${CMAKE_CURRENT_LIST_DIR}/app/record_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/session_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/requests_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/launch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/update_test.cpp)
target_include_directories(app_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(app_tests PRIVATE kelvaro_shell kelvaro_bridge kelvaro_servicedouble kelvaro_platform_shell kelvaro_config GTest::gtest_main)
gtest_discover_tests(app_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 120)

# Real processes: a stub in the terminal window's place, the program itself,
# and a real sshd behind the directory's open callback.
add_executable(app_spawn_stub ${CMAKE_CURRENT_LIST_DIR}/app/spawn_stub.cpp)
add_executable(app_spawn_tests ${CMAKE_CURRENT_LIST_DIR}/app/spawn_test.cpp ${CMAKE_CURRENT_LIST_DIR}/app/road_test.cpp)
target_link_libraries(app_spawn_tests PRIVATE kelvaro_shell kelvaro_servicedouble kelvaro_platform_shell
  kelvaro_test_sshd kelvaro_test_bridge GTest::gtest_main)
target_compile_definitions(app_spawn_tests PRIVATE
  KELVARO_SPAWN_STUB="$<TARGET_FILE:app_spawn_stub>" KELVARO_EXE="$<TARGET_FILE:kelvaro>")
add_dependencies(app_spawn_tests app_spawn_stub kelvaro)
gtest_discover_tests(app_spawn_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS peer TIMEOUT 120)

# The secret store: a real gnome-keyring on a private session bus (the
# daemon is ours and ends with the test), and no Secret Service at all.
add_executable(app_secret_tests ${CMAKE_CURRENT_LIST_DIR}/app/secret_test.cpp)
target_link_libraries(app_secret_tests PRIVATE kelvaro_shell kelvaro_servicedouble kelvaro_platform_shell GTest::gtest_main)
add_test(NAME app_secret_keyring
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/app/with-keyring $<TARGET_FILE:app_secret_tests> --gtest_filter=Keyring*)
add_test(NAME app_secret_none COMMAND app_secret_tests --gtest_filter=NoSecretService*:NoServiceApp*)
set_tests_properties(app_secret_none PROPERTIES ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kelvaro-bus;DISPLAY=")
set_tests_properties(app_secret_keyring app_secret_none PROPERTIES LABELS peer TIMEOUT 120)

# The record's concurrency tests; scripts/test also runs them built with
# ThreadSanitizer.
add_executable(app_race_tests ${CMAKE_CURRENT_LIST_DIR}/app/race_test.cpp)
target_link_libraries(app_race_tests PRIVATE kelvaro_shell kelvaro_servicedouble kelvaro_platform_shell GTest::gtest_main)
gtest_discover_tests(app_race_tests TEST_PREFIX "app_race." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 300)
