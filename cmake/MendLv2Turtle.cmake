# Corrects, in place, the Turtle that JUCE 7's LV2 helper writes into a bundle:
#
#   cmake -DKELVRA_LV2_BUNDLE=<dir>.lv2 -P cmake/MendLv2Turtle.cmake
#
# What JUCE writes and lv2_validate (or a host) rejects:
#   dsp.ttl       doap:maintainer and doap:release on a plug-in that is not a doap:Project;
#                 foaf:homepage <> and foaf:mbox <> for a maker without web site and e-mail,
#                 which name the Turtle file itself;
#   manifest.ttl  one nameless preset per program, set through an undefined property
#                 (<uri>:Program); Kelvra's single program is empty, so the preset is dropped;
#   ui.ttl        ui:noUserResize as extension data (it is a feature) and opts:interface as an
#                 optional feature (it is extension data, already listed as such).
# Each correction replaces the exact text JUCE writes, so a second run changes nothing.

cmake_minimum_required(VERSION 3.22)

if(NOT KELVRA_LV2_BUNDLE OR NOT IS_DIRECTORY "${KELVRA_LV2_BUNDLE}")
    message(FATAL_ERROR "MendLv2Turtle: pass -DKELVRA_LV2_BUNDLE=<bundle directory>")
endif()

function(kelvra_mend_turtle name)
    set(path "${KELVRA_LV2_BUNDLE}/${name}")
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "MendLv2Turtle: ${path} is missing")
    endif()
    file(READ "${path}" text)
    set(original "${text}")

    if(name STREQUAL "dsp.ttl")
        string(REPLACE "\ta lv2:Plugin ;\n" "\ta lv2:Plugin , doap:Project ;\n" text "${text}")
        string(REPLACE "\t\tfoaf:homepage <> ;\n" "" text "${text}")
        string(REPLACE "\t\tfoaf:mbox <> ;\n" "" text "${text}")
    elseif(name STREQUAL "manifest.ttl")
        # URI, type, plug-in, label, state: five lines, then a blank one.
        string(REGEX REPLACE "<[^>\n]+:preset[0-9]+>\n\ta pset:Preset ;\n[^\n]*\n[^\n]*\n\tstate:state [^\n]*\n\n?"
            "" text "${text}")
    elseif(name STREQUAL "ui.ttl")
        string(REPLACE "\t\tui:noUserResize ,\n\t\tui:resize ;\n" "\t\tui:resize ;\n" text "${text}")
        string(REPLACE "\t\topts:interface ,\n\t\topts:options ;\n" "\t\topts:options ;\n" text "${text}")
    endif()

    if(NOT text STREQUAL original)
        file(WRITE "${path}" "${text}")
    endif()
endfunction()

foreach(name IN ITEMS manifest.ttl dsp.ttl ui.ttl)
    kelvra_mend_turtle(${name})
endforeach()
