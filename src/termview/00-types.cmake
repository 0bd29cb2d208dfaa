# Header-only types of the terminal road, used by sshsess, termview and desktop.
add_library(kelvaro_termtypes INTERFACE)
target_link_libraries(kelvaro_termtypes INTERFACE kelvaro_base)
