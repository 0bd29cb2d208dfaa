# The native file pickers (GTK 3 file choosers on a thread of their own).
add_library(kelvaro_platform_pick STATIC ${CMAKE_CURRENT_LIST_DIR}/pick_gtk.cpp)
target_include_directories(kelvaro_platform_pick PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_platform_pick PUBLIC kelvaro_base PRIVATE PkgConfig::GTK3 Threads::Threads)
