# What `cmake --install` puts where, the CMake package a third-party host finds
# with find_package(Vantrel33DD), its pkg-config files, and the two .debs.
#
# Two install components, one package each:
#   tool  ddhost, the component library, bash completion, the manual page
#   dev   the headers, the static libraries (host layer, reference kernel and
#         the HART protocol it uses), the CMake package and the .pc files
# A plain `cmake --install` installs both.
include(CMakePackageConfigHelpers)

set(VANTREL33_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vantrel33DD)
set(VANTREL33_COMPONENT_DIR ${CMAKE_INSTALL_LIBDIR}/ddhost)
set(VANTREL33_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/vantrel33)
set(VANTREL33_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The component library, and the host layer a host links to talk to it.
install(TARGETS TVXQNL_Z11320201 EXPORT Vantrel33DDTargets
        LIBRARY DESTINATION ${VANTREL33_COMPONENT_DIR} COMPONENT tool)
install(TARGETS tvx_hostlayer EXPORT Vantrel33DDTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(DIRECTORY src/host/ DESTINATION ${VANTREL33_INCLUDE_DIR}/host COMPONENT dev
        FILES_MATCHING PATTERN "*.h")
install(EXPORT Vantrel33DDTargets NAMESPACE Vantrel33DD:: DESTINATION ${VANTREL33_CMAKE_DIR}
        COMPONENT dev)

# The reference kernel (Vantrel33DD::kernel) with the HART protocol it frames
# commands with. Its headers include host/, kernel/ and protocol/ headers and
# nlohmann/json.hpp, nothing else of the tree; the install test compiles each
# installed header on its own to keep it so.
if(DDHOST_HOST)
  install(TARGETS tvx_kernel hart_protocol EXPORT Vantrel33DDKernelTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  install(DIRECTORY src/kernel/ DESTINATION ${VANTREL33_INCLUDE_DIR}/kernel COMPONENT dev
          FILES_MATCHING PATTERN "*.h")
  install(FILES src/protocol/hart.h src/protocol/frame_exchange.h
          DESTINATION ${VANTREL33_INCLUDE_DIR}/protocol COMPONENT dev)
  install(EXPORT Vantrel33DDKernelTargets NAMESPACE Vantrel33DD:: DESTINATION ${VANTREL33_CMAKE_DIR}
          COMPONENT dev)
  install(TARGETS ddhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  install(FILES completion/ddhost.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ddhost COMPONENT tool)
  install(FILES completion/_ddhost DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
          COMPONENT tool)
  install(FILES completion/ddhost.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
          COMPONENT tool)
  include(${CMAKE_CURRENT_LIST_DIR}/ManPage.cmake)
endif()

configure_package_config_file(cmake/Vantrel33DDConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/Vantrel33DDConfig.cmake INSTALL_DESTINATION ${VANTREL33_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/Vantrel33DDConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Vantrel33DDConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/Vantrel33DDConfigVersion.cmake
        DESTINATION ${VANTREL33_CMAKE_DIR} COMPONENT dev)

# The .pc files find the prefix from where they lie, so the tree can be moved.
file(RELATIVE_PATH VANTREL33_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${VANTREL33_PC_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VANTREL33_PC_TO_PREFIX "${VANTREL33_PC_TO_PREFIX}")
configure_file(cmake/vantrel33-dd.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vantrel33-dd.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vantrel33-dd.pc DESTINATION ${VANTREL33_PC_DIR} COMPONENT dev)
if(DDHOST_HOST)
  configure_file(cmake/vantrel33-kernel.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vantrel33-kernel.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vantrel33-kernel.pc DESTINATION ${VANTREL33_PC_DIR}
          COMPONENT dev)
endif()

# Each package carries the copyright file and the changelog under
# share/doc/PACKAGE. The changelog's latest entry is the project's version.
set(DDHOST_PACKAGE_MAINTAINER "ddhost maintainers <ddhost@example.org>" CACHE STRING
    "Maintainer of the .deb packages: NAME <ADDRESS>")
file(STRINGS packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^ddhost \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with '${changelog_head}', but the project's version is "
                      "${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION} at the top")
endif()
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging)
set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(ddhost_changelog ALL DEPENDS ${changelog_gz})
install(FILES packaging/copyright ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ddhost
        COMPONENT tool)
install(FILES packaging/copyright ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ddhost-dev
        COMPONENT dev)

include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
