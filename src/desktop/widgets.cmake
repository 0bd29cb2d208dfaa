# The text editor (core on imstb_textedit, and its widget) and the shared
# widgets and theme of the shell.
add_library(kelvaro_ui_editor STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ui/editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/editor_widget.cpp
)
target_link_libraries(kelvaro_ui_editor PUBLIC kelvaro_ui kelvaro_base PkgConfig::IMGUI)

add_library(kelvaro_widgets STATIC
  ${CMAKE_CURRENT_LIST_DIR}/theme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widgets/math.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widgets/basic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widgets/fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widgets/overlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widgets/form_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widgets/sheet.cpp
)
target_link_libraries(kelvaro_widgets PUBLIC kelvaro_ui_editor kelvaro_ui)
