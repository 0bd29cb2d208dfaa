# The native file pickers (GTK 3 file choosers on a thread of their own). The
# front and the dialogs are separate objects: the product's desktop module
# brings its own gtkPickBackend, which opens the dialogs' module on demand,
# and so never pulls pick_gtk.cpp, nor GTK, in.
add_library(kelvaro_platform_pick STATIC ${CMAKE_CURRENT_LIST_DIR}/pick.cpp ${CMAKE_CURRENT_LIST_DIR}/pick_gtk.cpp)
target_include_directories(kelvaro_platform_pick PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_platform_pick PUBLIC kelvaro_base PRIVATE PkgConfig::GTK3 Threads::Threads)
# Batched with the front, the dialogs would come wherever the front goes.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/pick_gtk.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
