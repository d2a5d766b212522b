# ddhost web: the HTTP/WebSocket server (Boost.Beast, header-only) and the
# page from web/, embedded at build time. A library of its own so that the
# fuzz target drives the same server rules and API as ddhost.
find_package(Boost 1.74 REQUIRED)
file(GLOB ddhost_web_page CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*.html
     ${PROJECT_SOURCE_DIR}/web/*.js ${PROJECT_SOURCE_DIR}/web/*.css ${PROJECT_SOURCE_DIR}/web/*.svg)
set(ddhost_web_assets ${CMAKE_CURRENT_BINARY_DIR}/generated/web_assets.cpp)
add_custom_command(OUTPUT ${ddhost_web_assets}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${ddhost_web_assets} -DROOT=${PROJECT_SOURCE_DIR}/web
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_web.cmake
  DEPENDS ${ddhost_web_page} ${CMAKE_CURRENT_LIST_DIR}/embed_web.cmake
  COMMENT "Embedding the page of ddhost web")
add_library(ddhost_web STATIC web/server.cpp web/http_rules.cpp web/device_api.cpp web/device_methods.cpp
            web/method_user.cpp web/configurations.cpp web/dashboard.cpp web/query.cpp ${ddhost_web_assets})
target_include_directories(ddhost_web PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(ddhost_web PUBLIC ddhost_session Boost::headers PRIVATE spdlog::spdlog)
target_sources(ddhost PRIVATE web/web_command.cpp)
target_link_libraries(ddhost PRIVATE ddhost_web)
