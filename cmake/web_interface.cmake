# Builds the web interface (a Vite project) into the build tree and embeds its files into a
# target as a table of tavro/shell/embedded.hpp.
#
#   tavro_web_interface(<target> UI_DIR <folder> NAMESPACE <ns> FUNCTION <name>
#                       [PACKAGES <folder>...])
#
# adds to <target> the generated source that defines
#   std::span<const tavro::shell::assets::EmbeddedFile> <ns>::<name>();
# over the files Vite writes to ${CMAKE_CURRENT_BINARY_DIR}/ui (TAVRO_UI_OUT): index.html,
# icon.svg and the fingerprinted script bundle and style sheet under assets/.
#
# PACKAGES are the local npm packages the interface depends on through a "file:" link (the page
# runtime, framework/runtime): Vite compiles their TypeScript sources with the interface's own,
# and resolves their imports from their own node_modules.
#
# Two build steps, each run only when its inputs changed:
#   1. `npm ci` in <folder> and in each package, when its node_modules is missing or older than
#      its package-lock.json or package.json (npm's own record, node_modules/.package-lock.json,
#      is the output);
#   2. `vite build`, when any file under src/ or public/, index.html, a configuration file or the
#      lockfile changed, or any file under a package's src/, its tsconfig, package.json or
#      lockfile (the file lists are globbed with CONFIGURE_DEPENDS, so an added or removed file
#      is seen too).
# Node.js and npm must be installed; without them configuring fails with what to install.
#
# Run as a script (cmake -DPACKAGE_DIR=… -DNPM=… -P this file), it is step 1 for one folder:
# `npm ci` unless node_modules was installed from the current lockfile (both build trees share
# the folders' node_modules, so the second tree to build finds them installed).

if(CMAKE_SCRIPT_MODE_FILE)
  set(record ${PACKAGE_DIR}/node_modules/.package-lock.json)
  if(EXISTS ${record} AND NOT ${PACKAGE_DIR}/package-lock.json IS_NEWER_THAN ${record}
     AND NOT ${PACKAGE_DIR}/package.json IS_NEWER_THAN ${record})
    return()
  endif()
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${PACKAGE_DIR} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "`npm ci` in ${PACKAGE_DIR} failed (exit status ${status})")
  endif()
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake)
set(TAVRO_WEB_INTERFACE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(tavro_web_interface target)
  cmake_parse_arguments(ARG "" "UI_DIR;NAMESPACE;FUNCTION" "PACKAGES" ${ARGN})
  if(NOT ARG_UI_DIR OR NOT ARG_NAMESPACE OR NOT ARG_FUNCTION)
    message(FATAL_ERROR "tavro_web_interface(${target}) needs UI_DIR, NAMESPACE and FUNCTION")
  endif()
  find_program(TAVRO_NODE node)
  find_program(TAVRO_NPM npm)
  if(NOT TAVRO_NODE OR NOT TAVRO_NPM)
    message(FATAL_ERROR
            "The web interface (${ARG_UI_DIR}) is built with Node.js and npm, and this machine "
            "lacks them. Run scripts/setup, or install them with `apt-get install nodejs npm`, "
            "then configure again.")
  endif()

  set(ui ${ARG_UI_DIR})
  set(installed)
  set(package_files)
  foreach(dir ${ui} ${ARG_PACKAGES})
    cmake_path(RELATIVE_PATH dir BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE name)
    set(record ${dir}/node_modules/.package-lock.json)
    # A package that two interfaces share is installed by one rule, the first one's.
    string(MAKE_C_IDENTIFIER "tavro_npm_ci_${name}" rule)
    get_property(ruled GLOBAL PROPERTY ${rule})
    if(NOT ruled)
      set_property(GLOBAL PROPERTY ${rule} ON)
      add_custom_command(
        OUTPUT ${record}
        COMMAND ${CMAKE_COMMAND} -DPACKAGE_DIR=${dir} -DNPM=${TAVRO_NPM}
                -P ${TAVRO_WEB_INTERFACE_SCRIPT}
        DEPENDS ${dir}/package-lock.json ${dir}/package.json
        COMMENT "Installing the node packages of ${name}/ (npm ci)"
        VERBATIM)
    endif()
    list(APPEND installed ${record})
  endforeach()
  foreach(dir ${ARG_PACKAGES})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/src/*)
    file(GLOB configs CONFIGURE_DEPENDS ${dir}/tsconfig*.json)
    list(APPEND package_files ${files} ${configs} ${dir}/package.json ${dir}/package-lock.json)
  endforeach()

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ui}/src/* ${ui}/public/*)
  file(GLOB configs CONFIGURE_DEPENDS ${ui}/*.config.* ${ui}/tsconfig*.json)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/ui)
  set(built ${CMAKE_CURRENT_BINARY_DIR}/ui.built)
  # The script and style sheet carry a fingerprint in their names, so the step's outputs are the
  # two files of fixed name and a stamp written after Vite has finished.
  add_custom_command(
    OUTPUT ${out}/index.html ${out}/icon.svg ${built}
    COMMAND ${CMAKE_COMMAND} -E env TAVRO_UI_OUT=${out}
            ${TAVRO_NODE} ${ui}/node_modules/vite/bin/vite.js build --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${built}
    WORKING_DIRECTORY ${ui}
    DEPENDS ${sources} ${configs} ${ui}/index.html ${ui}/package.json ${ui}/package-lock.json
            ${package_files} ${installed}
    COMMENT "Building the web interface (vite build)"
    VERBATIM)

  tavro_embed_assets(${target} DIR ${out} NAMESPACE ${ARG_NAMESPACE} FUNCTION ${ARG_FUNCTION}
                     GENERATED DEPENDS ${built} ${out}/index.html ${out}/icon.svg)
endfunction()
