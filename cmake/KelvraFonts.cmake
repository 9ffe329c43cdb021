# The six embedded fonts, compiled once into their own binary-data library and linked into the
# core library. Its header, KelvraFontData.h (namespace KelvraFontData), reaches every target
# that links the core library through kelvra_link_core.

set(kelvra_font_files
    "${PROJECT_SOURCE_DIR}/resources/PlusJakartaSans-Bold.ttf"
    "${PROJECT_SOURCE_DIR}/resources/JetBrainsMono-Regular.ttf"
    "${PROJECT_SOURCE_DIR}/resources/JetBrainsMono-Bold.ttf"
    "${PROJECT_SOURCE_DIR}/resources/Inter-Regular.ttf"
    "${PROJECT_SOURCE_DIR}/resources/Inter-Medium.ttf"
    "${PROJECT_SOURCE_DIR}/resources/Inter-SemiBold.ttf")

juce_add_binary_data(kelvra_fonts
    HEADER_NAME KelvraFontData.h
    NAMESPACE KelvraFontData
    SOURCES ${kelvra_font_files})

set_target_properties(kelvra_fonts PROPERTIES POSITION_INDEPENDENT_CODE ON)

target_link_libraries(kelvra_core PRIVATE kelvra_fonts)
