# ddhost web: the HTTP/WebSocket server (Boost.Beast, header-only) and the
# page from web/, embedded into ddhost at build time.
find_package(Boost 1.74 REQUIRED)
file(GLOB ddhost_web_page CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*.html
     ${PROJECT_SOURCE_DIR}/web/*.js ${PROJECT_SOURCE_DIR}/web/*.css ${PROJECT_SOURCE_DIR}/web/*.svg)
set(ddhost_web_assets ${CMAKE_CURRENT_BINARY_DIR}/generated/web_assets.cpp)
add_custom_command(OUTPUT ${ddhost_web_assets}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${ddhost_web_assets} -DROOT=${PROJECT_SOURCE_DIR}/web
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_web.cmake
  DEPENDS ${ddhost_web_page} ${CMAKE_CURRENT_LIST_DIR}/embed_web.cmake
  COMMENT "Embedding the page of ddhost web")
target_sources(ddhost PRIVATE web/server.cpp web/device_api.cpp web/device_methods.cpp web/method_user.cpp web/web_command.cpp web/configurations.cpp web/query.cpp
               ${ddhost_web_assets})
target_link_libraries(ddhost PRIVATE Boost::headers)
