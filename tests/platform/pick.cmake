# The native file pickers under Xvfb, driven with xdotool (window tier).
add_executable(pick_window_tests ${CMAKE_CURRENT_LIST_DIR}/pick_test.cpp)
target_link_libraries(pick_window_tests PRIVATE kelvaro_platform_pick kelvaro_xdrive GTest::gtest_main)
target_include_directories(pick_window_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(pick_window_tests PRIVATE KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
add_test(NAME platform.pick COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb $<TARGET_FILE:pick_window_tests>)
math(EXPR _t "120 * ${KELVARO_TIMEOUT_SCALE}")
# GTK keeps the chooser's state (its sidebar's width, a typed location) in
# the user's settings, which every run on this machine shares: each run
# starts from GTK's defaults instead.
set_tests_properties(platform.pick PROPERTIES LABELS window TIMEOUT ${_t} ENVIRONMENT "GSETTINGS_BACKEND=memory")

# Without a display the pickers say so instead of failing hard.
add_test(NAME platform.pick.nodisplay COMMAND env -u DISPLAY -u WAYLAND_DISPLAY
  $<TARGET_FILE:pick_window_tests> --gtest_filter=NoDisplay.*)
set_tests_properties(platform.pick.nodisplay PROPERTIES LABELS unit TIMEOUT 60)

# The same pickers on a display at 1.5 (Xft.dpi 144) from the process's start.
add_test(NAME platform.pick.scaled COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb env KELVARO_PICK_SCALED=1
  $<TARGET_FILE:pick_window_tests> --gtest_filter=PickersAtScale.*)
set_tests_properties(platform.pick.scaled PROPERTIES LABELS window TIMEOUT 120 ENVIRONMENT "GSETTINGS_BACKEND=memory")
