# Builds small source trees, one per case, and runs the layer check on each:
#   cmake -DCHECK_SCRIPT=cmake/CheckLayers.cmake -DWORK_DIR=<scratch> -P LayerCheckTest.cmake
cmake_minimum_required(VERSION 3.22)

# Case name | file | its include line | expected: pass, or a text the failure must contain
set(cases
    "clean|views/SpectrumView.h|#include \"theme/TavrinLookAndFeel.h\"|pass"
    "same folder|engines/LUFSMeter.h|#include \"BiquadBank.h\"|pass"
    "model uses the protocol|room/model/RoomTrackStore.h|#include \"bridge/SessionCodec.h\"|pass"
    "engine reaches into the processor|engines/FftVisualizer.h|#include \"plugin/ScopeProcessor.h\"|engines/ may not include plugin/"
    "view reaches into the window|views/ScopeView.cpp|#include \"editor/ScopeEditor.h\"|views/ may not include editor/"
    "theme reaches into a view|theme/TavrinLookAndFeel.cpp|#include \"views/StripSlider.h\"|theme/ may not include views/"
    "model reaches into the Room's components|room/model/RoomScene.h|#include \"room/RoomCamera.h\"|room/model/ may not include room/"
    "bridge reaches into the Room|bridge/SessionCodec.h|#include \"room/model/RoomTrackStore.h\"|bridge/ may not include room/model/"
    "product includes a tool|plugin/ScopeProcessor.cpp|#include \"tools/common/MessagePump.h\"|plugin/ may not include tools/"
    "GUI module in an engine|engines/StereoBands.h|#include <juce_gui_basics/juce_gui_basics.h>|the GUI module juce_gui_basics"
    "GUI module in the Room's model|room/model/RoomScene.h|#include <juce_graphics/juce_graphics.h>|the GUI module juce_graphics"
    "GUI module in the bridge|bridge/BridgeProtocol.h|#  include <juce_gui_extra/juce_gui_extra.h>|the GUI module juce_gui_extra"
    "non-GUI module in the bridge|bridge/BridgeProtocol.h|#include <juce_events/juce_events.h>|pass"
    "GUI module in a view|views/ScopeView.h|#include <juce_gui_basics/juce_gui_basics.h>|pass")

set(failures "")
set(index 0)

foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 file)
    list(GET parts 2 line)
    list(GET parts 3 expected)

    math(EXPR index "${index} + 1")
    set(root "${WORK_DIR}/${index}")
    file(REMOVE_RECURSE "${root}")
    # Every layer holds one harmless file, so the tree is a whole product tree.
    foreach(folder engines bridge room/model plugin theme views room editor)
        file(WRITE "${root}/${folder}/Base.h" "#pragma once\n#include <juce_core/juce_core.h>\n")
    endforeach()
    file(WRITE "${root}/${file}" "#pragma once\n${line}\n")

    execute_process(COMMAND "${CMAKE_COMMAND}" "-DKELVRA_ROOT=${root}" -P "${CHECK_SCRIPT}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX REPLACE "[ \t\r\n]+" " " text "${out}${err}")

    if(expected STREQUAL "pass")
        if(NOT result EQUAL 0)
            list(APPEND failures "${name}: expected to pass, failed with: ${text}")
        endif()
    else()
        string(FIND "${text}" "${expected}" at)
        if(result EQUAL 0)
            list(APPEND failures "${name}: expected a failure naming \"${expected}\", but it passed")
        elseif(at EQUAL -1)
            list(APPEND failures "${name}: failed, but without \"${expected}\": ${text}")
        endif()
    endif()
endforeach()

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "Layer check cases failed:\n  ${text}")
endif()

message(STATUS "Layer check: ${index} cases as expected")
