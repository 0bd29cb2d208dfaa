# Tests of the desktop UI layer: headless frames with the real fonts, and
# real windows under Xvfb.
add_executable(ui_tests
  ${CMAKE_CURRENT_LIST_DIR}/ui/text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/layout_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/input_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/draw_test.cpp
)
target_link_libraries(ui_tests PRIVATE kelvaro_test_ui GTest::gtest_main)
target_compile_definitions(ui_tests PRIVATE KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
gtest_discover_tests(ui_tests TEST_PREFIX "ui." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
