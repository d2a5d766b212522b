# ./dev package: two .debs, one per install component (cmake/Install.cmake),
#   ddhost      the tool and the component library
#   ddhost-dev  what a host of its own builds against
# Configure with -DCMAKE_INSTALL_PREFIX=/usr (./dev does) so that the library
# folder is the multiarch one (lib/<triplet>), where pkg-config and CMake look.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ddhost)
set(CPACK_PACKAGE_VENDOR "Vantrel 33 DD project")
set(CPACK_PACKAGE_CONTACT "${DDHOST_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# Each package's synopsis is the first line of its own description: the
# project summary would stand in front of both (cmake/CPackProject.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ddhost)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TOOL_DESCRIPTION [=[reference HART host for the Vantrel 33 device description
ddhost reads, writes and configures HART field devices through the
Vantrel 33 device-description component: over HART-IP, over a HART
modem on a serial line, or against built-in simulated devices. It lists
the component's catalogue and menus, runs its methods, saves, compares
and downloads configurations, keeps an audit trail in SQLite, polls many
devices concurrently (JSON lines or MQTT) and serves a browser
configurator.

This package holds the ddhost tool and the component library it loads.]=])

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ddhost-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS tool)
# The kernel's static library needs fmt's and nlohmann-json's headers and
# CMake packages; the component library comes with ddhost.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libfmt-dev, nlohmann-json3-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION [=[development files for hosts of the Vantrel 33 device description
The headers and static libraries a host of its own builds against to
load the Vantrel 33 device-description component that ddhost installs:
the host interfaces and the host layer (C++17), and the reference kernel
with the HART protocol it frames commands with (C++20), which registers
the component's catalogue and describes its items and menus.

CMake finds them with find_package(Vantrel33DD) (Vantrel33DD::tvx_hostlayer,
Vantrel33DD::kernel); pkg-config as vantrel33-dd and vantrel33-kernel.]=])

include(CPack)
