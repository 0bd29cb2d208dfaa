# The terminal page in headless Chromium against a real bridge (the harness).
add_test(NAME termview.page_browser
  COMMAND node --test ${CMAKE_CURRENT_LIST_DIR}/page_test.mjs)
set_tests_properties(termview.page_browser PROPERTIES TIMEOUT 240
  ENVIRONMENT "KELVARO_TERMHARNESS=$<TARGET_FILE:kelvaro_termharness>;KELVARO_NODE_MODULES=${KELVARO_NODE_MODULES};KELVARO_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts/termview")
