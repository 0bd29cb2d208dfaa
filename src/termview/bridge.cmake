# The terminal bridge: session registry, HTTP routes and the WebSocket relay.
# Beast stays inside bridge_http.cpp and relay_socket.cpp.
add_library(kelvaro_bridge STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay_socket.cpp)
target_include_directories(kelvaro_bridge PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvaro_bridge
  PUBLIC kelvaro_termtypes kelvaro_base
  PRIVATE kelvaro_recorder kelvaro_termassets kelvaro_boost nlohmann_json::nlohmann_json)
