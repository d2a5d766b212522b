# embed_files(OUTPUT <file.c> FILES <file>...): writes a C source that holds
# each file's bytes as `const unsigned char tvx_resource_<name>[]` with a
# `tvx_resource_<name>_size`, <name> being the file name with non-alphanumeric
# characters replaced by '_'. Re-runs configure when a file changes.
function(embed_files)
  cmake_parse_arguments(EMBED "" "OUTPUT" "FILES" ${ARGN})
  set(source "/* Produced by cmake/EmbedFile.cmake from the component's resource files. */\n")
  string(APPEND source "#include <stddef.h>\n")
  foreach(file IN LISTS EMBED_FILES)
    get_filename_component(name ${file} NAME)
    string(MAKE_C_IDENTIFIER ${name} id)
    file(READ ${file} hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
    string(APPEND source "const unsigned char tvx_resource_${id}[] = {\n  ${bytes}\n};\n")
    string(APPEND source "const size_t tvx_resource_${id}_size = ${size};\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  endforeach()
  file(CONFIGURE OUTPUT ${EMBED_OUTPUT} CONTENT "${source}" @ONLY)
endfunction()
