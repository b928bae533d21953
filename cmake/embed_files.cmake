# Compiles a folder of files into a table of the program, sorted by name in byte order, so that
# the program reads them from its own memory. One generator for every such table, in two shapes:
#
#   tavro_embed_assets(<target> DIR <folder> NAMESPACE <ns> FUNCTION <name> [GENERATED]
#                      [DEPENDS ...])
# adds to <target> a generated source that defines
#   std::span<const tavro::shell::assets::EmbeddedFile> <ns>::<name>();
# {name, content type, entity tag, contents} for every file below <folder> (names relative to it,
# "/" as separator; files and folders whose name begins with "." are left out), which the web shell
# serves (tavro/shell/embedded.hpp reads the table). The source is regenerated when a file is
# added, removed or changed; DEPENDS names further build steps that write the folder. GENERATED
# says that the folder is written by the build itself (DEPENDS names that step): then its files
# are not listed at configure time, where they may not exist yet and whose names change with every
# build, and the table is regenerated whenever that step has run.
#
#   tavro_embed_texts(<target> DIR <folder> GLOB <pattern> HEADER <include> NAMESPACE <ns>
#                     FUNCTION <name> [USES <library>...])
# adds to <target> a generated source that defines `std::span<const File> <ns>::<name>()`,
# {name, text} for every file of <folder> (not below it) whose name matches <pattern>, with `File`
# and the function declared in <include> (the header folders of the USES libraries are searched
# for it): the application's migrations, for one.
#
# Run as a script (cmake -DSOURCE_DIR=… -DOUTPUT=… -DNAMESPACE=… -DFUNCTION=… [-DSHAPE=texts
# -DPATTERN=… -DHEADER=…] -P this file), it writes that source. The output depends only on the
# names and the contents of the files (no time stamps, no absolute paths), so two builds of the
# same files give the same table, and the file is rewritten only when it changes.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(TAVRO_EMBED_FILES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

  function(tavro_embed_assets target)
    cmake_parse_arguments(ARG "GENERATED" "DIR;NAMESPACE;FUNCTION" "DEPENDS" ${ARGN})
    if(NOT ARG_DIR OR NOT ARG_NAMESPACE OR NOT ARG_FUNCTION)
      message(FATAL_ERROR "tavro_embed_assets(${target}) needs DIR, NAMESPACE and FUNCTION")
    endif()
    set(files "")
    if(NOT ARG_GENERATED)
      file(GLOB_RECURSE files CONFIGURE_DEPENDS ${ARG_DIR}/*)
    endif()
    string(MAKE_C_IDENTIFIER "${ARG_NAMESPACE}_${ARG_FUNCTION}" stem)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${ARG_DIR} -DOUTPUT=${output}
              -DNAMESPACE=${ARG_NAMESPACE} -DFUNCTION=${ARG_FUNCTION}
              -P ${TAVRO_EMBED_FILES_SCRIPT}
      DEPENDS ${files} ${ARG_DEPENDS} ${TAVRO_EMBED_FILES_SCRIPT}
      COMMENT "Embedding the files of ${ARG_DIR}"
      VERBATIM)
    # The table's own object library: the files may be written by a slow step (the web
    # interface's build), which then waits for nothing the target links.
    tavro_generated_code(${stem} FOR ${target} SOURCES ${output} USES tavro)
  endfunction()

  function(tavro_embed_texts target)
    cmake_parse_arguments(ARG "" "DIR;GLOB;HEADER;NAMESPACE;FUNCTION" "USES" ${ARGN})
    if(NOT ARG_DIR OR NOT ARG_GLOB OR NOT ARG_HEADER OR NOT ARG_NAMESPACE OR NOT ARG_FUNCTION)
      message(FATAL_ERROR
              "tavro_embed_texts(${target}) needs DIR, GLOB, HEADER, NAMESPACE and FUNCTION")
    endif()
    file(GLOB files CONFIGURE_DEPENDS ${ARG_DIR}/${ARG_GLOB})
    string(MAKE_C_IDENTIFIER "${ARG_NAMESPACE}_${ARG_FUNCTION}" stem)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${ARG_DIR} -DOUTPUT=${output} -DSHAPE=texts
              -DPATTERN=${ARG_GLOB} -DHEADER=${ARG_HEADER} -DNAMESPACE=${ARG_NAMESPACE}
              -DFUNCTION=${ARG_FUNCTION} -P ${TAVRO_EMBED_FILES_SCRIPT}
      DEPENDS ${files} ${TAVRO_EMBED_FILES_SCRIPT}
      COMMENT "Embedding the files of ${ARG_DIR}"
      VERBATIM)
    tavro_generated_code(${stem} FOR ${target} SOURCES ${output} USES ${ARG_USES})
  endfunction()
  return()
endif()

# ---- script mode ------------------------------------------------------------------------------

foreach(required SOURCE_DIR OUTPUT NAMESPACE FUNCTION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "embed_files.cmake: -D${required}=… is missing")
  endif()
endforeach()

# A C++ string literal of the bytes of a hexadecimal text (two digits a byte), 32 bytes a line.
string(REPEAT "[0-9a-f]" 64 hex_line)
function(hex_to_literal hex out)
  if(hex STREQUAL "")
    set(${out} "\"\"" PARENT_SCOPE)
    return()
  endif()
  # Each byte as \xNN: an escape ends where the next backslash begins, so no byte of the file can
  # run into the one before it.
  string(REGEX REPLACE "(${hex_line})" "\\1\n" lines "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" lines "${lines}")
  string(REGEX REPLACE "\n$" "" lines "${lines}")
  string(REPLACE "\n" "\"\n    \"" lines "${lines}")
  set(${out} "\"${lines}\"" PARENT_SCOPE)
endfunction()

if(SHAPE STREQUAL "texts")
  file(GLOB files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${PATTERN})
else()
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
endif()
set(kept "")
foreach(name IN LISTS files)
  if(NOT name MATCHES "(^|/)\\.")
    list(APPEND kept "${name}")
  endif()
endforeach()
list(SORT kept COMPARE STRING)

set(body "")
set(table "")
set(count 0)
foreach(name IN LISTS kept)
  set(path ${SOURCE_DIR}/${name})
  file(READ ${path} hex HEX)
  string(TOLOWER "${hex}" hex)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  file(SHA256 ${path} digest)
  string(TOLOWER "${digest}" digest)
  string(SUBSTRING "${digest}" 0 32 etag)
  hex_to_literal("${hex}" contents)
  # The name goes in escaped like the contents, so that no character of it can end the literal.
  string(HEX "${name}" name_hex)
  string(TOLOWER "${name_hex}" name_hex)
  hex_to_literal("${name_hex}" name_literal)
  string(LENGTH "${name}" name_size)
  set(note "")
  if(name MATCHES "^[A-Za-z0-9._/+-]+$")
    set(note "// ${name}\n")
  endif()
  string(APPEND body "${note}constexpr char kName${count}[] = ${name_literal};\n"
                     "constexpr char kFile${count}[] = ${contents};\n")
  set(name_view "std::string_view(kName${count}, ${name_size})")
  if(SHAPE STREQUAL "texts")
    string(APPEND table "    {${name_view}, std::string_view(kFile${count}, ${size})},\n")
  else()
    string(APPEND table
           "    {${name_view}, mime_for(${name_view}), \"${etag}\",\n"
           "     std::string_view(kFile${count}, ${size})},\n")
  endif()
  math(EXPR count "${count} + 1")
endforeach()

if(count EQUAL 0)
  set(initializer "{}")
else()
  set(initializer "{{\n${table}}}")
endif()

# The source's opening: a long file may be longer than the 65,536 characters a compiler must accept
# in one literal (the script bundle is); clang and g++ take any length, so only the pedantic
# warning goes.
set(opening "// Generated by cmake/embed_files.cmake; do not edit.
#pragma GCC diagnostic ignored \"-Woverlength-strings\"")
if(SHAPE STREQUAL "texts")
  set(text "${opening}
#include \"${HEADER}\"

#include <array>
#include <span>
#include <string_view>

namespace ${NAMESPACE} {
namespace {
${body}
constexpr std::array<File, ${count}> kFiles = ${initializer};
}  // namespace

std::span<const File> ${FUNCTION}() { return kFiles; }

}  // namespace ${NAMESPACE}
")
else()
  set(text "${opening}
#include <array>
#include <span>
#include <string_view>

#include \"tavro/shell/embedded.hpp\"

namespace ${NAMESPACE} {
namespace {
using ::tavro::shell::assets::EmbeddedFile;
using ::tavro::shell::assets::mime_for;

${body}
constexpr std::array<EmbeddedFile, ${count}> kFiles = ${initializer};
}  // namespace

std::span<const EmbeddedFile> ${FUNCTION}();
std::span<const EmbeddedFile> ${FUNCTION}() { return kFiles; }

}  // namespace ${NAMESPACE}
")
endif()

# Rewrite only on change, so that an unchanged folder does not recompile the table.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
  if(previous STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${text}")
