# The headless frame harness of the UI layer (used by every UI test) and the
# gallery program that draws the primitives in a real window.
add_library(kelvaro_test_ui STATIC ${CMAKE_CURRENT_LIST_DIR}/ui/headless.cpp)
target_include_directories(kelvaro_test_ui PUBLIC ${CMAKE_CURRENT_LIST_DIR}/ui)
target_link_libraries(kelvaro_test_ui PUBLIC kelvaro_ui)
target_compile_options(kelvaro_test_ui PRIVATE -Wno-missing-field-initializers)
# Its rasterizer and PNG writer run in every headless frame test: at -O0
# (the sanitizer build) they took about a third of those tests' time.
target_compile_options(kelvaro_test_ui PRIVATE -O2)

add_executable(kelvaro_ui_gallery ${CMAKE_CURRENT_LIST_DIR}/ui/gallery.cpp)
target_link_libraries(kelvaro_ui_gallery PRIVATE kelvaro_ui)
target_compile_options(kelvaro_ui_gallery PRIVATE -Wno-missing-field-initializers)
