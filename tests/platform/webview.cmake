# The web view host and display metrics on a private Xvfb.
add_executable(kelvaro_platform_webview_tests ${CMAKE_CURRENT_LIST_DIR}/screen_test.cpp)
target_link_libraries(kelvaro_platform_webview_tests PRIVATE kelvaro_platform_webview GTest::gtest_main)
add_test(NAME platform.webview_screen
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb -s 1280x1024x24 $<TARGET_FILE:kelvaro_platform_webview_tests>)
set_tests_properties(platform.webview_screen PROPERTIES LABELS window TIMEOUT 60)
# The desktop's Xft.dpi, as a session would publish it.
add_test(NAME platform.webview_screen_dpi144
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb -s 1280x1024x24 sh -c
          "xprop -root -format RESOURCE_MANAGER 8s -set RESOURCE_MANAGER 'Xft.dpi: 144\n' && exec \"$0\" --gtest_filter=Screen.*"
          $<TARGET_FILE:kelvaro_platform_webview_tests>)
set_tests_properties(platform.webview_screen_dpi144 PROPERTIES LABELS window TIMEOUT 60 ENVIRONMENT "KELVARO_TEST_DPI=144")
