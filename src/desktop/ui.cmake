# The desktop UI layer over Dear ImGui (SDL2 + OpenGL3 host, layout,
# drawing, input, text).
add_library(kelvaro_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ui/units.cpp
)
target_include_directories(kelvaro_ui PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_ui PUBLIC kelvaro_base PkgConfig::IMGUI PkgConfig::SDL2 PkgConfig::FREETYPE OpenGL::GL ${CMAKE_DL_LIBS} Threads::Threads)
