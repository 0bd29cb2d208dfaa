# The file page: frame and toolbar, the list and tile views, the entry icons,
# the keyboard shortcuts, the editor's view and the transfer panel.
add_library(kelvaro_filepage STATIC
  ${CMAKE_CURRENT_LIST_DIR}/file_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_icons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_views.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_editor_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_select.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_drag.cpp
)
target_link_libraries(kelvaro_filepage PUBLIC kelvaro_shell kelvaro_widgets)
