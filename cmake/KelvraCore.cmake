# The core library: every line of product code plus the JUCE modules, compiled once.
# It is also the plug-in's shared code, so the VST3, the LV2 and the Standalone link it as well.

# Hosts keep this URI in every saved project: it never changes.
set(KELVRA_LV2_URI "https://tavrin.ai/plugins/kelvra")

juce_add_plugin(kelvra_core
    PRODUCT_NAME "Kelvra"
    COMPANY_NAME "Tavrin"
    VERSION "${PROJECT_VERSION}"
    PLUGIN_MANUFACTURER_CODE Tavr
    PLUGIN_CODE Klvr
    FORMATS VST3 LV2 Standalone
    VST3_CATEGORIES Fx
    LV2URI "${KELVRA_LV2_URI}"
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB_RECURSE kelvra_core_sources CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/plugin/*.cpp"
    "${PROJECT_SOURCE_DIR}/engines/*.cpp"
    "${PROJECT_SOURCE_DIR}/views/*.cpp"
    "${PROJECT_SOURCE_DIR}/room/*.cpp"
    "${PROJECT_SOURCE_DIR}/bridge/*.cpp"
    "${PROJECT_SOURCE_DIR}/theme/*.cpp"
    "${PROJECT_SOURCE_DIR}/editor/*.cpp")
# The LV2 entry point belongs to the LV2 binary alone.
list(FILTER kelvra_core_sources EXCLUDE REGEX "/plugin/lv2/")

target_sources(kelvra_core PRIVATE ${kelvra_core_sources})

# Nothing reads errno after maths: without it, every sqrt carries a branch to the library call
# and the per-pixel and per-bin loops do not vectorise.
set_source_files_properties(${kelvra_core_sources} PROPERTIES COMPILE_OPTIONS -fno-math-errno)

target_include_directories(kelvra_core PUBLIC "${PROJECT_SOURCE_DIR}")

target_compile_definitions(kelvra_core PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)

target_link_libraries(kelvra_core
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
    PUBLIC
        PkgConfig::KELVRA_CODECS
        PkgConfig::KELVRA_FFTW
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

include(KelvraFonts OPTIONAL)

# Links an executable against the core library. The JUCE module headers are private to the
# core library (so their sources compile only there); consumers get the same include paths
# the plug-in wrappers get.
function(kelvra_link_core target)
    target_link_libraries(${target} PRIVATE kelvra_core)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:kelvra_core,INCLUDE_DIRECTORIES>)
endfunction()

# The Standalone starts with its audio input on: its application (JUCE's window and plug-in
# holder) is Kelvra's own.
if(TARGET kelvra_core_Standalone)
    target_compile_definitions(kelvra_core_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
    target_sources(kelvra_core_Standalone PRIVATE "${PROJECT_SOURCE_DIR}/tools/standalone/StandaloneApp.cpp")
endif()

include(KelvraLv2)
