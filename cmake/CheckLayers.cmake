# The layer rule of the product folders, checked on every build (and by a test):
#
#   cmake -DKELVRA_ROOT=<source dir> -P cmake/CheckLayers.cmake
#
# Each folder may include its own headers and those of the folders it lists, all of them lower in
# the list below, so no include cycle between folders can form. The folders without GUI (engines,
# bridge, the Room's model) may also include only the JUCE modules without GUI. tools/, tests/ and
# bench/ sit above everything and may include anything; nothing in the product includes them.
# Any breach is listed and ends the script with an error, which fails the build.

cmake_minimum_required(VERSION 3.22)

if(NOT KELVRA_ROOT)
    message(FATAL_ERROR "CheckLayers: pass -DKELVRA_ROOT=<source dir>")
endif()

# Folder, then the folders it may include, bottom layer first. A folder listed before another is
# matched first, so room/model comes before room.
set(kelvra_layers
    "engines|"
    "bridge|"
    "room/model|engines bridge"
    "plugin|engines bridge room/model"
    "theme|"
    "views|engines theme"
    "room|engines bridge room/model theme"
    "editor|engines bridge room/model plugin theme views room")

set(kelvra_layers_without_gui engines bridge room/model)
set(kelvra_modules_without_gui juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats juce_dsp)

set(folders "")
foreach(entry IN LISTS kelvra_layers)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 folder)
    list(APPEND folders "${folder}")
endforeach()

# The layer a file belongs to: the first folder of the list that holds it.
function(kelvra_layer_of relative result)
    foreach(folder IN LISTS folders)
        string(LENGTH "${folder}/" length)
        string(SUBSTRING "${relative}" 0 ${length} head)
        if(head STREQUAL "${folder}/")
            set(${result} "${folder}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${result} "" PARENT_SCOPE)
endfunction()

set(breaches "")
set(checked 0)

foreach(entry IN LISTS kelvra_layers)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 folder)
    list(LENGTH parts count)
    set(allowed "${folder}")
    if(count GREATER 1)
        list(GET parts 1 below)
        string(REPLACE " " ";" below "${below}")
        list(APPEND allowed ${below})
    endif()

    file(GLOB_RECURSE files RELATIVE "${KELVRA_ROOT}" "${KELVRA_ROOT}/${folder}/*.h" "${KELVRA_ROOT}/${folder}/*.cpp")

    foreach(file IN LISTS files)
        kelvra_layer_of("${file}" layer)
        if(NOT layer STREQUAL folder)
            continue()   # a file of a nested layer (room/model inside room) is checked with its own
        endif()

        math(EXPR checked "${checked} + 1")
        file(STRINGS "${KELVRA_ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include")

        foreach(line IN LISTS lines)
            if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
                set(target "${CMAKE_MATCH_1}")
                if(NOT target MATCHES "/")
                    continue()   # next to the including file
                endif()
                kelvra_layer_of("${target}" targetLayer)
                if(NOT targetLayer IN_LIST allowed)
                    if(targetLayer STREQUAL "")
                        string(REGEX REPLACE "/.*" "" targetLayer "${target}")
                    endif()
                    list(APPEND breaches "${file}: includes \"${target}\" (${folder}/ may not include ${targetLayer}/)")
                endif()
            elseif(line MATCHES "#[ \t]*include[ \t]*<(juce_[a-z_0-9]+)/" AND folder IN_LIST kelvra_layers_without_gui)
                set(module "${CMAKE_MATCH_1}")
                if(NOT module IN_LIST kelvra_modules_without_gui)
                    list(APPEND breaches "${file}: includes the GUI module ${module} (${folder}/ is a layer without GUI)")
                endif()
            endif()
        endforeach()
    endforeach()
endforeach()

if(breaches)
    list(JOIN breaches "\n  " text)
    message(FATAL_ERROR "Layer check: includes across the layers:\n  ${text}\nSee docs/DEVELOPING.md, \"Layers\".")
endif()

if(checked EQUAL 0)
    message(FATAL_ERROR "Layer check: no source files under ${KELVRA_ROOT}")
endif()
