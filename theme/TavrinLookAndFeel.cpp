/*
 * Draws the dark theme's controls on top of LookAndFeel_V4's dark scheme. The constructor replaces
 * that scheme's colour ids with palette roles, and the draw overrides paint scrollbars, buttons,
 * switches, text editors, combo boxes and linear sliders in those roles. A button carries its
 * style in its component name, which backgroundStyleFor and textColourFor read on every paint, so
 * showState changes a button's look by renaming it and asking for a repaint. The two font getters
 * look up the installed typefaces once per process and keep the choice in function statics.
 */
#include "theme/TavrinLookAndFeel.h"

#include "theme/FontOptions.h"
#include "theme/ScopeFonts.h"

namespace
{
// Corner radius of the primary button body only; secondary, ghost and AI bodies, text editors and
// combo boxes use kCorner.
constexpr float kPrimaryCorner = 12.0f;
constexpr float kCorner = 8.0f;

/** 0.80 while pressed, 1.0 under the pointer, 0.85 otherwise. */
float stateAlpha (bool isOver, bool isDown) noexcept
{
    // Pressed is tested first because a pressed button is also under the pointer.
    return isDown ? 0.80f : (isOver ? 1.0f : 0.85f);
}
} // namespace

TavrinLookAndFeel::TavrinLookAndFeel()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getDarkColourScheme())
{
    // Runs after the base class has installed the dark scheme, so each setColour here overrides
    // that scheme's value for its id; ids not set keep the dark scheme's value.
    _setupColourScheme();
}

TavrinLookAndFeel::~TavrinLookAndFeel() = default;

void TavrinLookAndFeel::_setupColourScheme()
{
    using namespace juce;

    setColour (ResizableWindow::backgroundColourId, themeBase);
    setColour (Label::textColourId, themeText);
    setColour (TextEditor::textColourId, themeText);
    setColour (TextEditor::backgroundColourId, themePanel);
    setColour (TextEditor::outlineColourId, themeLine);
    setColour (TextEditor::focusedOutlineColourId, themeAccentDeep);
    setColour (TextEditor::highlightColourId, withAlphaByte (themeAccent, 0x4c));
    setColour (TextEditor::highlightedTextColourId, themeTextBright);
    setColour (TextButton::buttonColourId, themeAccent);
    setColour (TextButton::buttonOnColourId, themeAccentBright);
    // drawButtonText below does not read these ids; it takes its colour from textColourFor and the
    // button's name.
    setColour (TextButton::textColourOffId, themeBase);
    setColour (TextButton::textColourOnId, themeBase);
    setColour (ScrollBar::thumbColourId, themeDim);
    setColour (ScrollBar::backgroundColourId, themePanel);
    setColour (ComboBox::backgroundColourId, themePanel);
    setColour (ComboBox::outlineColourId, themeLine);
    setColour (ComboBox::textColourId, themeText);
    setColour (ComboBox::arrowColourId, themeMuted);
    setColour (ComboBox::buttonColourId, themePanel);
    setColour (PopupMenu::backgroundColourId, themePopup);
    setColour (PopupMenu::textColourId, themeText);
    setColour (PopupMenu::highlightedBackgroundColourId, themePopupHighlight);
    setColour (PopupMenu::highlightedTextColourId, themeTextBright);
    setColour (Slider::thumbColourId, themeAccent);
    setColour (Slider::trackColourId, themeLineStrong);
    setColour (Slider::backgroundColourId, themePanel);
}

namespace
{
// Prefix that marks a secondary button, shared by stateButtonName, which adds it, and
// isSecondaryName, which tests for it ignoring case, so the two stay in step.
const juce::String kSecondaryPrefix ("sec_");
}

juce::String TavrinLookAndFeel::stateButtonName (const juce::String& label, bool primary)
{
    // Example: ("Mono", false) gives "sec_Mono", drawn as secondary with themeText, while ("Mono",
    // true) gives "Mono", drawn as primary with themeBase text. A label that itself starts with a
    // style prefix keeps that style when shown as primary.
    return primary ? label : kSecondaryPrefix + label;
}

bool TavrinLookAndFeel::isSecondaryName (const juce::String& name)
{
    return name.startsWithIgnoreCase (kSecondaryPrefix);
}

void TavrinLookAndFeel::showState (juce::Button& button, const juce::String& label, bool primary)
{
    // The name is the only record of the state, and the repaint makes the next paint read the new
    // prefix.
    button.setName (stateButtonName (label, primary));
    button.repaint();
}

TavrinLookAndFeel::ButtonStyle TavrinLookAndFeel::backgroundStyleFor (const juce::String& name)
{
    // The prefixes are checked in this order and the first match wins; a name matching none, the
    // empty name included, is primary.
    if (name.startsWithIgnoreCase ("pill_"))  return ButtonStyle::pill;
    if (name.startsWithIgnoreCase ("ai_"))    return ButtonStyle::ai;
    if (isSecondaryName (name))               return ButtonStyle::secondary;
    if (name.startsWithIgnoreCase ("ghost_")) return ButtonStyle::ghost;
    return ButtonStyle::primary;
}

juce::Colour TavrinLookAndFeel::textColourFor (const juce::String& name)
{
    // A "pill_" name matches none of these and gets themeBase, the same as primary.
    if (isSecondaryName (name))               return themeText;
    if (name.startsWithIgnoreCase ("ghost_")) return themeAccent;
    if (name.startsWithIgnoreCase ("ai_"))    return themeTextBright;
    return themeBase;
}

void TavrinLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                       bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                       bool, bool)
{
    // The whole track is filled first, so the base colour shows around the thumb's rounded
    // corners.
    g.setColour (themeBase);
    g.fillRect (x, y, width, height);

    // The thumb is inset 2 px on each side across the track; along the track it spans
    // thumbStartPosition to thumbStartPosition + thumbSize.
    const auto thumb = isScrollbarVertical
                           ? juce::Rectangle<int> (x + 2, y + thumbStartPosition, width - 4, thumbSize)
                           : juce::Rectangle<int> (x + thumbStartPosition, y + 2, thumbSize, height - 4);

    // A track 4 px or less across, or a thumbSize of zero or less, gives an empty thumb, and only
    // the track is drawn.
    if (thumb.getWidth() <= 0 || thumb.getHeight() <= 0)
        return;

    g.setColour (withAlphaByte (themeDim, 0x99));
    g.fillRoundedRectangle (thumb.toFloat(), 3.0f);
}

void TavrinLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool isOver, bool isDown)
{
    // The body is one pixel smaller than the button and offset by half a pixel, so 1 px outlines
    // fall on pixel centres inside the bounds; it is clamped at zero for a button under a pixel in
    // size.
    const auto w = (float) juce::jmax (button.getWidth() - 1, 0);
    const auto h = (float) juce::jmax (button.getHeight() - 1, 0);
    const juce::Rectangle<float> body (0.5f, 0.5f, w, h);
    const auto alpha = stateAlpha (isOver, isDown);

    // The colour argument is ignored: every style takes its colours from the palette and from
    // stateAlpha.
    switch (backgroundStyleFor (button.getName()))
    {
        case ButtonStyle::pill:
            g.setColour (themePanel.withAlpha (alpha));
            // A radius of half the height gives fully round ends.
            g.fillRoundedRectangle (body, h / 2.0f);
            g.setColour (withAlphaByte (themeAccent, 0x4c));
            g.drawRoundedRectangle (body, h / 2.0f, 1.0f);
            break;

        case ButtonStyle::ai:
            // A horizontal gradient runs from the body's left edge to its right; this style
            // ignores hover and press.
            g.setGradientFill (juce::ColourGradient (themeAiStart, 0.5f, 0.0f, themeAiEnd, w + 0.5f, 0.0f, false));
            g.fillRoundedRectangle (body, kCorner);
            break;

        case ButtonStyle::secondary:
            g.setColour (themePanel.withAlpha (alpha));
            g.fillRoundedRectangle (body, kCorner);
            g.setColour (withAlphaByte (themeLineStrong, 0xb2));
            g.drawRoundedRectangle (body, kCorner, 1.0f);
            break;

        case ButtonStyle::ghost:
            // The ghost style also ignores hover and press: a fixed faint accent fill with a
            // deeper accent outline.
            g.setColour (withAlphaByte (themeAccent, 0x14));
            g.fillRoundedRectangle (body, kCorner);
            g.setColour (withAlphaByte (themeAccentDeep, 0xb2));
            g.drawRoundedRectangle (body, kCorner, 1.0f);
            break;

        case ButtonStyle::primary:
        default:
        {
            // Hover brightens the accent of both the glow and the body; press only lowers the
            // body's alpha, to 0.80.
            const auto accent = isOver ? themeAccentBright : themeAccent;

            // A soft glow: three ellipses around the body, the widest the faintest.
            g.setColour (withAlphaByte (accent, 0x14));
            g.fillEllipse (body.expanded (6.0f));
            g.setColour (withAlphaByte (accent, 0x26));
            g.fillEllipse (body.expanded (4.0f));
            g.setColour (withAlphaByte (accent, 0x40));
            g.fillEllipse (body.expanded (2.0f));

            g.setColour (accent.withAlpha (alpha));
            // The body is filled last, so it covers the inner part of the glow and leaves only the
            // rims around it.
            g.fillRoundedRectangle (body, kPrimaryCorner);
            break;
        }
    }
}

void TavrinLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // The text is always one line at 14 units, squeezed by drawFittedText if it does not fit; its
    // colour follows the name as the background does.
    g.setFont (getUIFont (14.0f));
    g.setColour (textColourFor (button.getName()));
    g.drawFittedText (button.getButtonText(), 0, 0, button.getWidth(), button.getHeight(),
                      juce::Justification::centred, 1);
}

void TavrinLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    // A 32 by 16 track with a 12 px knob and a 2 px margin puts the knob at x0 + 2 when off and at
    // x0 + 18 when on.
    constexpr float trackW = 32.0f, trackH = 16.0f, knob = 12.0f, textGap = 6.0f;

    const auto W = (float) button.getWidth();
    const auto H = (float) button.getHeight();
    // The track is centred in the whole button, not at its left, so a label starts right of centre
    // and gets the rest of the width.
    const auto x0 = (W - trackW) / 2.0f;
    const auto y0 = (H - trackH) / 2.0f;
    const auto on = button.getToggleState();

    g.setColour (on ? themeAccent : themeLine);
    g.fillRoundedRectangle (x0, y0, trackW, trackH, 8.0f);

    g.setColour (themeBase);
    g.fillEllipse (on ? x0 + trackW - knob - 2.0f : x0 + 2.0f, y0 + 2.0f, knob, knob);

    const auto text = button.getButtonText();

    if (text.isNotEmpty())
    {
        const auto textX = x0 + trackW + textGap;
        g.setFont (getUIFont (12.0f));
        g.setColour (themeText);
        // The width clamps at zero when the button is narrower than the track plus the gap.
        g.drawText (text, juce::Rectangle<float> (textX, 0.0f, juce::jmax (0.0f, W - textX), H),
                    juce::Justification::centredLeft, false);
    }
}

void TavrinLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    g.setColour (themePanel);
    g.fillRect (0, 0, width, height);
}

void TavrinLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Passing true counts focus on a child component as well, so the outline is accented while any
    // part of the editor has focus.
    g.setColour (editor.hasKeyboardFocus (true) ? themeAccentDeep : themeLine);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, kCorner, 1.0f);
}

void TavrinLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                      int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&)
{
    const juce::Rectangle<float> body (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);

    g.setColour (themePanel);
    g.fillRoundedRectangle (body, kCorner);
    g.setColour (themeLine);
    g.drawRoundedRectangle (body, kCorner, 1.0f);

    const auto cx = (float) buttonX + (float) buttonW * 0.5f;
    const auto cy = (float) buttonY + (float) buttonH * 0.5f;
    juce::Path arrow;
    // A downward triangle 10 px wide and 6 px tall, centred on the button area with its top 2 px
    // above the centre.
    arrow.addTriangle (cx - 5.0f, cy - 2.0f, cx + 5.0f, cy - 2.0f, cx, cy + 4.0f);
    g.setColour (themeMuted);
    g.fillPath (arrow);
}

void TavrinLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                          float sliderPos, float, float,
                                          juce::Slider::SliderStyle, juce::Slider&)
{
    const auto fx = (float) x;
    // A bar one tenth of the height tall starting at 45 % of it is centred vertically, as the
    // thumb is.
    const auto barY = (float) y + 0.45f * (float) height;
    const auto barH = 0.1f * (float) height;

    g.setColour (themeLineStrong);
    g.fillRoundedRectangle (fx, barY, (float) width, barH, 3.0f);

    // The filled part runs from the left end to the thumb and is drawn only when the thumb is
    // right of the start, so no zero-width fill is made.
    if (sliderPos - fx > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient (themeAccentDeep, fx, 0.0f, themeAccentBright, sliderPos, 0.0f, false));
        g.fillRoundedRectangle (fx, barY, sliderPos - fx, barH, 3.0f);
    }

    g.setColour (themeAccent);
    // A 12 px circle is centred on sliderPos; the minimum and maximum positions and the style are
    // unused, so every linear slider draws as a horizontal bar.
    g.fillEllipse (sliderPos - 6.0f, (float) y + 0.5f * (float) height - 6.0f, 12.0f, 12.0f);
}

juce::Font TavrinLookAndFeel::getUIFont (float height)
{
    // The lambda runs once, on the first call, and matches the family name with case; a typeface
    // installed later is not seen until the process starts again.
    static const juce::String family = []
    {
        return juce::Font::findAllTypefaceNames().contains ("General Sans", false)
                   ? juce::String ("General Sans")
                   : juce::Font::getDefaultSansSerifFontName();
    }();

    return kelvra::FontOptions (family, height, juce::Font::plain);
}

juce::Font TavrinLookAndFeel::getMonoFont (float height)
{
    // Without an installed JetBrains Mono, the copy embedded in the plug-in: the readouts keep
    // their face and widths on every machine (a missing "Courier New" would fall back to
    // whatever the system has).
    static const bool installed = juce::Font::findAllTypefaceNames().contains ("JetBrains Mono", false);

    // The check ran once, at the first call; each call still builds a new font at the requested
    // height.
    if (! installed)
        return kelvra::ScopeFonts::mono (height);

    return kelvra::FontOptions ("JetBrains Mono", height, juce::Font::plain);
}
