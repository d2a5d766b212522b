# Read by cpack for each generator. The .debs take their synopsis from the
# first line of CPACK_DEBIAN_<COMPONENT>_DESCRIPTION; CPackDeb puts the
# package summary in front of that unless the summary is CPack's default.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
