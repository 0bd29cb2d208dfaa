# The desktop UI layer over Dear ImGui (SDL2 + OpenGL3 host, layout,
# drawing, input, text).
pkg_check_modules(KELVARO_GLU REQUIRED IMPORTED_TARGET glu)
add_library(kelvaro_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ui/units.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/flush.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/fonts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/prims.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/host.cpp
)
target_include_directories(kelvaro_ui PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_ui PUBLIC kelvaro_base kelvaro_platform_screen PkgConfig::IMGUI PkgConfig::SDL2 PkgConfig::FREETYPE
  PkgConfig::KELVARO_GLU kelvaro_platform_fontfiles OpenGL::GL ${CMAKE_DL_LIBS} Threads::Threads)
