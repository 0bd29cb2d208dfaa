# The terminal page with xterm.js, its stylesheet and the fit add-on, embedded
# into the executable so the bridge serves them without any file on disk.
set(_xterm_js  "${KELVARO_NODE_MODULES}/@xterm/xterm/lib/xterm.js")
set(_xterm_css "${KELVARO_NODE_MODULES}/@xterm/xterm/css/xterm.css")
set(_fit_js    "${KELVARO_NODE_MODULES}/@xterm/addon-fit/lib/addon-fit.js")
set(_page_html "${CMAKE_CURRENT_LIST_DIR}/assets/page.html")
foreach(_f IN ITEMS _xterm_js _xterm_css _fit_js)
  if(NOT EXISTS "${${_f}}")
    message(FATAL_ERROR "xterm.js files missing: ${${_f}} not found. "
                        "Run 'npm ci' in ${CMAKE_SOURCE_DIR} (scripts/setup does it).")
  endif()
endforeach()
add_library(kelvaro_termassets STATIC ${CMAKE_CURRENT_LIST_DIR}/assets.cpp)
target_include_directories(kelvaro_termassets PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(kelvaro_termassets PRIVATE
  KELVARO_ASSET_PAGE="${_page_html}"
  KELVARO_ASSET_XTERMJS="${_xterm_js}"
  KELVARO_ASSET_XTERMCSS="${_xterm_css}"
  KELVARO_ASSET_FITJS="${_fit_js}")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/assets.cpp PROPERTIES
  OBJECT_DEPENDS "${_page_html};${_xterm_js};${_xterm_css};${_fit_js}")
