# Tests of the editor core and the shared widgets.
add_executable(editor_tests ${CMAKE_CURRENT_LIST_DIR}/editor_test.cpp)
target_link_libraries(editor_tests PRIVATE kelvaro_ui GTest::gtest_main)
gtest_discover_tests(editor_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 60)

add_executable(widgets_math_tests ${CMAKE_CURRENT_LIST_DIR}/widgets_math_test.cpp)
target_link_libraries(widgets_math_tests PRIVATE kelvaro_widgets GTest::gtest_main)
gtest_discover_tests(widgets_math_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 60)

# Headless frames of the widgets (needs the UI layer's test harness).
if(TARGET kelvaro_test_ui)
  add_executable(widgets_tests ${CMAKE_CURRENT_LIST_DIR}/widgets_test.cpp ${CMAKE_CURRENT_LIST_DIR}/form_dialog_test.cpp)
  target_link_libraries(widgets_tests PRIVATE kelvaro_widgets kelvaro_test_ui GTest::gtest_main)
  target_include_directories(widgets_tests PRIVATE ${PROJECT_SOURCE_DIR})
  kelvaro_gtest_suites(widgets_tests "widgets." TIMEOUT 120 PROPERTIES LABELS unit)
endif()
