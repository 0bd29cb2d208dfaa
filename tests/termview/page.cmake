# The terminal page in headless Chromium against a real bridge (the harness).
add_test(NAME termview.page_browser
  COMMAND node --test ${CMAKE_CURRENT_LIST_DIR}/page_test.mjs)
math(EXPR _limit "240 * ${KELVARO_TIMEOUT_SCALE}")
set_tests_properties(termview.page_browser PROPERTIES LABELS window TIMEOUT ${_limit}
  ENVIRONMENT "KELVARO_TIMEOUT_SCALE=${KELVARO_TIMEOUT_SCALE};KELVARO_TERMHARNESS=$<TARGET_FILE:kelvaro_termharness>;KELVARO_NODE_MODULES=${KELVARO_NODE_MODULES};KELVARO_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts/termview")

add_executable(kelvaro_termassets_tests ${CMAKE_CURRENT_LIST_DIR}/page_assets_test.cpp)
target_link_libraries(kelvaro_termassets_tests PRIVATE kelvaro_termassets GTest::gtest_main)
target_compile_definitions(kelvaro_termassets_tests PRIVATE
  KELVARO_TEST_PAGE="${PROJECT_SOURCE_DIR}/src/termview/assets/page.html"
  KELVARO_TEST_NODE_MODULES="${KELVARO_NODE_MODULES}")
gtest_discover_tests(kelvaro_termassets_tests TEST_PREFIX "termview." DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS unit TIMEOUT 30)
