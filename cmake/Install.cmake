# What `cmake --install` puts where, the CMake package a third-party host finds
# with find_package(Vantrel33DD), its pkg-config file, and the .deb.
include(CMakePackageConfigHelpers)

set(VANTREL33_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vantrel33DD)
set(VANTREL33_COMPONENT_DIR ${CMAKE_INSTALL_LIBDIR}/ddhost)

# The component library, and the host layer a host links to talk to it.
install(TARGETS TVXQNL_Z11320201 EXPORT Vantrel33DDTargets
        LIBRARY DESTINATION ${VANTREL33_COMPONENT_DIR})
install(TARGETS tvx_hostlayer EXPORT Vantrel33DDTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY src/host/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantrel33/host
        FILES_MATCHING PATTERN "*.h")
if(DDHOST_HOST)
  install(TARGETS ddhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT Vantrel33DDTargets NAMESPACE Vantrel33DD:: DESTINATION ${VANTREL33_CMAKE_DIR})
configure_package_config_file(cmake/Vantrel33DDConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/Vantrel33DDConfig.cmake INSTALL_DESTINATION ${VANTREL33_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/Vantrel33DDConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Vantrel33DDConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/Vantrel33DDConfigVersion.cmake
        DESTINATION ${VANTREL33_CMAKE_DIR})

# The .pc file finds the prefix from where it lies, so the tree can be moved.
file(RELATIVE_PATH VANTREL33_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VANTREL33_PC_TO_PREFIX "${VANTREL33_PC_TO_PREFIX}")
configure_file(cmake/vantrel33-dd.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vantrel33-dd.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vantrel33-dd.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(DDHOST_HOST)
  install(FILES completion/ddhost.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ddhost)
  install(FILES completion/_ddhost DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  install(FILES completion/ddhost.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endif()

# ./dev package: a .deb whose dependencies dpkg-shlibdeps reads off the binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ddhost)
set(CPACK_PACKAGE_VENDOR "Vantrel 33 DD project")
set(CPACK_PACKAGE_CONTACT "ddhost maintainers <ddhost@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
