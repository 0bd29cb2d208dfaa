# The system font lookup (fontconfig) for the UI layer's fallback faces.
pkg_check_modules(KELVARO_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
add_library(kelvaro_platform_fontfiles STATIC ${CMAKE_CURRENT_LIST_DIR}/fontfiles_linux.cpp)
target_include_directories(kelvaro_platform_fontfiles PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_platform_fontfiles PRIVATE PkgConfig::KELVARO_FONTCONFIG)
