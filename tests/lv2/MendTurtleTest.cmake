# The Turtle correction on the files JUCE 7.0.5's helper wrote for Kelvra (turtle/juce): the
# result must be exactly turtle/mended, and a second run must leave it as it is.
#
#   cmake -DMEND_SCRIPT=cmake/MendLv2Turtle.cmake -DFIXTURES=tests/lv2/turtle -DWORK_DIR=<scratch> -P MendTurtleTest.cmake

cmake_minimum_required(VERSION 3.22)

set(bundle "${WORK_DIR}/Kelvra.lv2")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${bundle}")
file(GLOB generated "${FIXTURES}/juce/*.ttl")
file(COPY ${generated} DESTINATION "${bundle}")

foreach(run IN ITEMS first second)
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DKELVRA_LV2_BUNDLE=${bundle}" -P "${MEND_SCRIPT}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "the ${run} run of the mend failed:\n${output}")
    endif()

    foreach(name IN ITEMS manifest.ttl dsp.ttl ui.ttl)
        file(READ "${bundle}/${name}" got)
        file(READ "${FIXTURES}/mended/${name}" expected)
        if(NOT got STREQUAL expected)
            execute_process(COMMAND diff -u "${FIXTURES}/mended/${name}" "${bundle}/${name}" OUTPUT_VARIABLE diff)
            message(FATAL_ERROR "${name} after the ${run} run differs from mended/${name}:\n${diff}")
        endif()
    endforeach()
endforeach()

# The faults themselves are gone, whatever the expected files say.
file(READ "${bundle}/dsp.ttl" dsp)
file(READ "${bundle}/manifest.ttl" manifest)
file(READ "${bundle}/ui.ttl" ui)
foreach(check IN ITEMS
        "dsp|<>|an empty IRI"
        "manifest|:Program>|the undefined Program property"
        "ui|ui:noUserResize ,\n\t\tui:resize ;|ui:noUserResize as extension data"
        "ui|opts:interface ,\n\t\topts:options|opts:interface as a feature")
    string(REPLACE "|" ";" parts "${check}")
    list(GET parts 0 file)
    list(GET parts 1 needle)
    list(GET parts 2 what)
    string(FIND "${${file}}" "${needle}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "${file}.ttl still has ${what}")
    endif()
endforeach()
if(NOT dsp MATCHES "a lv2:Plugin , doap:Project ;")
    message(FATAL_ERROR "dsp.ttl: the plug-in is not a doap:Project")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "Turtle mend: JUCE's files corrected as expected, and a second run changes nothing")
