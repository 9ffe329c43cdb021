#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The theme palette. Every colour of the interface is one of these roles, or an ARGB value.
inline const juce::Colour themeBase          { 0xff09090bu };
inline const juce::Colour themePanel         { 0xff141418u };
inline const juce::Colour themePopup         { 0xff1a1a1fu };
inline const juce::Colour themePopupHighlight{ 0xff222228u };
inline const juce::Colour themeLine          { 0xff27272au };
inline const juce::Colour themeLineStrong    { 0xff3f3f46u };
inline const juce::Colour themeDim           { 0xff52525bu };
inline const juce::Colour themeMuted         { 0xff71717au };
inline const juce::Colour themeSoft          { 0xffa1a1aau };
inline const juce::Colour themeText          { 0xffd4d4d8u };
inline const juce::Colour themeTextBright    { 0xfffafafau };
inline const juce::Colour themeAccent        { 0xff00d4aau };
inline const juce::Colour themeAccentBright  { 0xff00f5c8u };
inline const juce::Colour themeAccentDeep    { 0xff00a88au };
inline const juce::Colour themeAiStart       { 0xff7c3aedu };
inline const juce::Colour themeAiEnd         { 0xff2563ebu };
inline const juce::Colour themeAmber         { 0xfff59e0bu };
inline const juce::Colour themeCyan          { 0xff06b6d4u };
inline const juce::Colour themeViolet        { 0xff8b5cf6u };

/** A palette role with its alpha byte replaced: withAlphaByte (themeLine, 0x8c). */
inline juce::Colour withAlphaByte (juce::Colour role, int alphaByte)
{
    return role.withAlpha ((juce::uint8) juce::jlimit (0, 255, alphaByte));
}

/** The one dark theme: the colour ids of the palette and the theme's own buttons, switches,
    combo boxes, sliders, scrollbars and text editors. A button's style follows the prefix of
    its component name ("pill_", "ai_", "sec_", "ghost_", none = primary), case-insensitively.
*/
class TavrinLookAndFeel : public juce::LookAndFeel_V4
{
public:
    enum class ButtonStyle
    {
        primary,
        pill,
        ai,
        secondary,
        ghost
    };

    TavrinLookAndFeel();
    ~TavrinLookAndFeel() override;

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;

    /** The installed "General Sans", else JUCE's default sans-serif; chosen once per process. */
    static juce::Font getUIFont (float height);

    /** The installed "JetBrains Mono", else the embedded one (ScopeFonts::mono); chosen once
        per process. */
    static juce::Font getMonoFont (float height);

    /** The background style for a button name: the first of "pill_", "ai_", "sec_", "ghost_"
        that starts the name (ignoring case), else primary. */
    static ButtonStyle backgroundStyleFor (const juce::String& buttonName);

    /** The text colour for a button name: "sec_" first, then "ghost_", then "ai_". */
    static juce::Colour textColourFor (const juce::String& buttonName);

    /** The component name that shows a state: the bare label draws as primary (on, selected),
        "sec_" + label as secondary. Control strips switch state by renaming. */
    static juce::String stateButtonName (const juce::String& label, bool primary);
    static bool isSecondaryName (const juce::String& buttonName);

    /** Renames the button to show the state (stateButtonName) and repaints it. */
    static void showState (juce::Button& button, const juce::String& label, bool primary);

private:
    void _setupColourScheme();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavrinLookAndFeel)
};
