# The LV2 binary: JUCE's wrapper with Kelvra's own entry point in front of it, and a bundle whose
# Turtle passes lv2_validate.

if(NOT TARGET kelvra_core_LV2)
    return()
endif()

# Debian's JUCE defines JucePlugin_LV2URI as the plug-in's name before the generated header can
# define it from LV2URI; the binary would then name the plug-in differently from its Turtle.
target_compile_definitions(kelvra_core_LV2 PRIVATE JucePlugin_LV2URI="${KELVRA_LV2_URI}")

# JUCE's lv2_descriptor is built under another name; plugin/lv2 exports the real one, which
# checks a restored state string before JUCE decodes it.
set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp"
    PROPERTIES COMPILE_DEFINITIONS lv2_descriptor=kelvraJuceLv2Descriptor)
target_sources(kelvra_core_LV2 PRIVATE "${PROJECT_SOURCE_DIR}/plugin/lv2/Lv2EntryPoint.cpp")

# Only the two entry points are exported: a host that loads several JUCE plug-ins must not bind
# one plug-in's calls to another's copy of JUCE or of its fonts.
target_link_options(kelvra_core_LV2 PRIVATE
    "-Wl,--version-script=${PROJECT_SOURCE_DIR}/plugin/lv2/Lv2Exports.map")
set_property(TARGET kelvra_core_LV2 APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/plugin/lv2/Lv2Exports.map")

# Runs after JUCE's helper has written the Turtle (post-build commands run in order).
add_custom_command(TARGET kelvra_core_LV2 POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DKELVRA_LV2_BUNDLE=$<TARGET_FILE_DIR:kelvra_core_LV2>"
            -P "${PROJECT_SOURCE_DIR}/cmake/MendLv2Turtle.cmake"
    VERBATIM)
