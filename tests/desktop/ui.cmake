# Tests of the desktop UI layer: headless frames with the real fonts, and
# real windows under Xvfb.
add_executable(ui_tests
  ${CMAKE_CURRENT_LIST_DIR}/ui/text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/layout_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/input_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/draw_test.cpp
)
target_link_libraries(ui_tests PRIVATE kelvaro_test_ui GTest::gtest_main PkgConfig::FREETYPE)
target_compile_definitions(ui_tests PRIVATE KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
kelvaro_gtest_suites(ui_tests "ui." TIMEOUT 120 PROPERTIES LABELS unit)

# Real windows need a display: each run gets a private Xvfb.
add_executable(ui_window_tests ${CMAKE_CURRENT_LIST_DIR}/ui/window_test.cpp)
target_link_libraries(ui_window_tests PRIVATE kelvaro_ui kelvaro_xdrive GTest::gtest_main)
add_test(NAME ui.window COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb $<TARGET_FILE:ui_window_tests>)
math(EXPR _limit "120 * ${KELVARO_TIMEOUT_SCALE}")
set_tests_properties(ui.window PROPERTIES LABELS window TIMEOUT ${_limit})

# The gallery at two scales; its screenshots are kept as artefacts.
foreach(scale 1.0 1.5)
  add_test(NAME ui.gallery.${scale}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb $<TARGET_FILE:kelvaro_ui_gallery>
            --scale ${scale} --out ${CMAKE_BINARY_DIR}/artifacts/ui/gallery-${scale}.png)
  set_tests_properties(ui.gallery.${scale} PROPERTIES LABELS window TIMEOUT ${_limit})
endforeach()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/artifacts/ui)
