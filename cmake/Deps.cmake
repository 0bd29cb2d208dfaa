# Every external dependency is found here once, as an imported target, so that
# modules link by name and a module links only what it uses.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CURL REQUIRED)
find_package(Boost 1.74 REQUIRED)

pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
find_package(OpenGL REQUIRED)

# Boost.Asio with g++ 12 needs <utility> first; Beast is header-only.
add_library(kelvaro_boost INTERFACE)
target_link_libraries(kelvaro_boost INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(kelvaro_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)

# Where tests find the npm packages (xterm.js, playwright-core) and tools.
set(KELVARO_NODE_MODULES "${CMAKE_SOURCE_DIR}/node_modules")
