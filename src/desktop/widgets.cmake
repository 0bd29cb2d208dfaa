# The text editor core (on imstb_textedit) and the shared widgets of the shell.
add_library(kelvaro_ui_editor STATIC ${CMAKE_CURRENT_LIST_DIR}/ui/editor.cpp)
target_link_libraries(kelvaro_ui_editor PUBLIC kelvaro_base PkgConfig::IMGUI)
