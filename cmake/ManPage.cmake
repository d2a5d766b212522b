# ddhost.1, made by help2man from what `ddhost --help` and `ddhost --version`
# print, with the sections of packaging/ddhost.h2m (environment, files),
# installed gzip'd under share/man/man1. Without help2man there is no manual
# page (./dev setup installs it). Builds with sanitizers or fuzzing
# instrumentation make none: the tool is not run there at build time.
find_program(DDHOST_HELP2MAN help2man)
if(DDHOST_SANITIZE OR DDHOST_FUZZ)
  return()
endif()
if(NOT DDHOST_HELP2MAN)
  message(WARNING "help2man was not found: no manual page for ddhost (apt-get install help2man)")
  return()
endif()

set(manpage ${CMAKE_CURRENT_BINARY_DIR}/packaging/ddhost.1)
# ddhost is found on PATH so that the usage line names it as a user types it.
# SOURCE_DATE_EPOCH, when set, dates the page (help2man reads it).
add_custom_command(OUTPUT ${manpage}.gz
  COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:ddhost>:$ENV{PATH}"
          ${DDHOST_HELP2MAN} --no-info
          --name "reference host for the Vantrel 33 device-description component"
          --include ${PROJECT_SOURCE_DIR}/packaging/ddhost.h2m --output ${manpage} ddhost
  # The help text has long runs without a space (the device forms): a break
  # may follow any | or & in the text, so that man fills every line.
  COMMAND sed -i -e "/^[^.]/s/[|&]/&\\\\:/g" ${manpage}
  COMMAND gzip -9nf ${manpage}
  DEPENDS ddhost ${PROJECT_SOURCE_DIR}/packaging/ddhost.h2m
  COMMENT "Writing the manual page ddhost.1 from ddhost --help" VERBATIM)
add_custom_target(ddhost_manpage ALL DEPENDS ${manpage}.gz)
install(FILES ${manpage}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
