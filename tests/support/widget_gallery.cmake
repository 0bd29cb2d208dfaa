# The widget gallery: a real window under Xvfb whose screenshot is kept as
# a test artefact (artifacts/widgets/). Built once the window host exists.
if(TARGET kelvaro_ui AND EXISTS ${PROJECT_SOURCE_DIR}/src/desktop/ui/host.cpp)
  add_executable(widget_gallery ${CMAKE_CURRENT_LIST_DIR}/widget_gallery.cpp)
  target_link_libraries(widget_gallery PRIVATE kelvaro_widgets stb)
  set(_gallery_dir ${CMAKE_BINARY_DIR}/artifacts/widgets)
  file(MAKE_DIRECTORY ${_gallery_dir})
  add_test(NAME widget_gallery_screenshot
           COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb $<TARGET_FILE:widget_gallery>
                   ${_gallery_dir}/gallery.png 1.0)
  add_test(NAME widget_gallery_screenshot_scaled
           COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb -s 2000x1300x24 $<TARGET_FILE:widget_gallery>
                   ${_gallery_dir}/gallery-1.5.png 1.5)
  math(EXPR _limit "60 * ${KELVARO_TIMEOUT_SCALE}")
  set_tests_properties(widget_gallery_screenshot widget_gallery_screenshot_scaled PROPERTIES LABELS window TIMEOUT ${_limit})
endif()
