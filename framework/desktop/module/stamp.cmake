# cmake -DREADELF=<readelf> -DEXECUTABLE=<file> -DOUTPUT=<source> -P stamp.cmake: writes the
# source that records the GNU build-id of EXECUTABLE in its window module (module/entry.cpp reads
# it). The file is rewritten only when the id changed.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${READELF} --notes --wide ${EXECUTABLE}
                OUTPUT_VARIABLE notes RESULT_VARIABLE failed)
string(REGEX MATCH "Build ID: ([0-9a-f]+)" found "${notes}")
if(failed OR NOT found)
  message(FATAL_ERROR "${EXECUTABLE} carries no GNU build-id, so no window module can be "
                      "recorded for it (link it with --build-id)")
endif()
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "// Written by the build (module/stamp.cmake).
namespace tavro::desktop::module {
extern const char kExecutableBuild[];
const char kExecutableBuild[] = \"${CMAKE_MATCH_1}\";
}  // namespace tavro::desktop::module
")
