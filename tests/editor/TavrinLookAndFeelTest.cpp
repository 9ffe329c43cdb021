/*
 * Checks the custom look-and-feel by rendering buttons and a toggle into images and comparing
 * sampled pixels with colours composed from the theme constants. Button style follows a
 * case-insensitive name prefix, so most cases build a StyledButton with a chosen name and inspect
 * the centre fill, the left-edge outline and the text colour. Direct drawButtonBackground calls
 * cover hover and press alpha and a 1 by 1 button. The last test checks colour ids, installed and
 * embedded fonts, and the embedded font resources.
 */
#include "theme/ScopeFonts.h"
#include "theme/TavrinLookAndFeel.h"
#include "support/RenderSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace kelvra::test;

// Default render size; the centre probe is (60, 16) and the edge probe is (0, 16).
constexpr int kW = 120, kH = 32;

// Pairs one button with its own look-and-feel instance, so no style state is shared between cases.
struct StyledButton
{
    explicit StyledButton (const juce::String& name, const juce::String& text = {})
    {
        button.setName (name);
        button.setButtonText (text);
        button.setLookAndFeel (&lookAndFeel);
    }

    // Detaches the look-and-feel before the members are destroyed, so the button never points at a
    // destroyed look-and-feel.
    ~StyledButton() { button.setLookAndFeel (nullptr); }

    // Paints onto the theme base colour, so translucent fills are sampled already composited over
    // it.
    juce::Image draw (int w = kW, int h = kH) { return render (button, w, h, themeBase); }

    TavrinLookAndFeel lookAndFeel;
    juce::TextButton button;
};

// Greyish allows channel spreads under 8 and 10 levels; tealish needs green and blue above red by
// margins of 6 and 4.
bool isGreyish (juce::Colour c) { return std::abs (c.getRed() - c.getGreen()) < 8 && std::abs (c.getGreen() - c.getBlue()) < 10; }
bool isTealish (juce::Colour c) { return c.getGreen() > c.getRed() + 6 && c.getBlue() > c.getRed() + 4; }

TEST (TavrinLookAndFeel, ButtonStyleFollowsTheNamePrefixIgnoringCase)
{
    // Expected fills: secondary and pill use the panel at 85% over the base, primary blends the
    // accent at 0.85, and ghost lays the accent at alpha byte 0x14 (about 8%) over the base.
    const auto panel = over (themeBase, themePanel.withAlpha (0.85f));
    const auto primary = primaryFill (themeBase, themeAccent, 0.85f);
    const auto ghost = over (themeBase, withAlphaByte (themeAccent, 0x14));

    struct Case
    {
        const char* name;
        juce::Colour centre;         // body fill at the centre (text empty)
        const char* edge;            // outline at the middle of the left edge: "teal", "grey", "none"
    };

    const Case cases[] = {
        { "PEAK", primary, "none" },
        { "sec_PEAK", panel, "grey" },
        { "SEC_PEAK", panel, "grey" },
        { "Sec_Peak", panel, "grey" },
        { "pill_sec_x", panel, "teal" },        // the first prefix in test order wins
        { "PILL_go", panel, "teal" },
        { "ghost_x", ghost, "teal" },
        { "GHOST_sec_x", ghost, "teal" },
        { "xsec_PEAK", primary, "none" },       // a prefix only counts at the start
        { "", primary, "none" },
    };

    for (const auto& c : cases)
    {
        // A fresh button for each case, with empty text so the centre pixel shows only the body
        // fill.
        StyledButton b (c.name);
        const auto image = b.draw();
        const auto centre = image.getPixelAt (kW / 2, kH / 2);
        // A tolerance of 3 absorbs rounding in the blended fill.
        EXPECT_TRUE (nearColour (centre, c.centre, 3)) << c.name << ": " << centre.toDisplayString (true);

        // Column 0 at mid-height lands on the outline; "none" cases are not checked there.
        const auto edge = image.getPixelAt (0, kH / 2);
        if (juce::String (c.edge) == "teal")
        {
            EXPECT_TRUE (isTealish (edge)) << c.name << ": " << edge.toDisplayString (true);
        }
        else if (juce::String (c.edge) == "grey")
        {
            // A grey outline must also be more than 10 levels brighter than the base in red, so
            // bare background cannot pass as an outline.
            EXPECT_TRUE (isGreyish (edge) && edge.getRed() > themeBase.getRed() + 10) << c.name << ": " << edge.toDisplayString (true);
        }
    }

    // ai_: a violet-to-blue gradient, no state alpha.
    StyledButton ai ("AI_assist");
    // The left probe sits at x 3 and the right one at x 116, just inside the body at each end.
    const auto image = ai.draw();
    const auto left = image.getPixelAt (3, kH / 2), right = image.getPixelAt (kW - 4, kH / 2);
    EXPECT_GT (left.getRed(), right.getRed() + 40) << left.toDisplayString (true) << " " << right.toDisplayString (true);
    EXPECT_GT (right.getBlue(), 200);
}

TEST (TavrinLookAndFeel, PrimaryStateAlphaAndHover)
{
    // A name with no style prefix draws the primary style.
    StyledButton b ("GO");
    struct Case { bool over, down; juce::Colour accent; float alpha; };
    // Hover swaps to the bright accent at full alpha; pressing while hovered keeps the bright
    // accent but drops alpha to 0.80.
    const Case cases[] = {
        { false, false, themeAccent, 0.85f },
        { true, false, themeAccentBright, 1.0f },
        { true, true, themeAccentBright, 0.80f },
    };

    for (const auto& c : cases)
    {
        juce::Image image (juce::Image::ARGB, kW, kH, true);
        juce::Graphics g (image);
        g.fillAll (themeBase);
        b.button.setBounds (0, 0, kW, kH);
        // The colour argument is red, yet the expected fill uses only the theme accent, so the
        // passed colour must have no effect on the fill.
        b.lookAndFeel.drawButtonBackground (g, b.button, juce::Colours::red, c.over, c.down);
        const auto centre = image.getPixelAt (kW / 2, kH / 2);
        EXPECT_TRUE (nearColour (centre, primaryFill (themeBase, c.accent, c.alpha), 3)) << c.over << c.down << " " << centre.toDisplayString (true);
    }
}

TEST (TavrinLookAndFeel, ButtonTextColourByName)
{
    struct Case { const char* name; juce::Colour text; juce::Colour fill; };
    // Primary and pill draw text in the base colour, secondary in the text colour and ghost in the
    // accent.
    const Case cases[] = {
        { "sec_ON", themeText, over (themeBase, themePanel.withAlpha (0.85f)) },
        { "ghost_ON", themeAccent, over (themeBase, withAlphaByte (themeAccent, 0x14)) },
        { "ON", themeBase, primaryFill (themeBase, themeAccent, 0.85f) },
        { "pill_ON", themeBase, over (themeBase, themePanel.withAlpha (0.85f)) },
    };

    for (const auto& c : cases)
    {
        StyledButton b (c.name, "ON");
        const auto image = b.draw();
        // Each case names its expected text colour and the composited fill behind it; coverage
        // must exceed 0.8.
        EXPECT_GT (textCoverage (image, TavrinLookAndFeel::getUIFont (14.0f), "ON", { 0.0f, 0.0f, (float) kW, (float) kH },
                                 juce::Justification::centred, c.text, c.fill, 10),
                   0.8f)
            << c.name;
    }
}

TEST (TavrinLookAndFeel, TinyButtonsDrawWithoutError)
{
    StyledButton b ("x");
    juce::Image image (juce::Image::ARGB, 20, 20, true);
    juce::Graphics g (image);
    // The origin offset leaves 10 px on every side, so glow drawn outside the button bounds still
    // lands inside the image.
    g.setOrigin (10, 10);
    b.button.setBounds (0, 0, 1, 1);
    // The body is 1 by 1 at image position (10, 10), with a default colour and no hover or press.
    b.lookAndFeel.drawButtonBackground (g, b.button, {}, false, false);
    // The glow is still drawn, 12 px across around a zero-size body.
    EXPECT_GT (image.getPixelAt (10 - 4, 10).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (10 - 8, 10).getAlpha(), 0);
}

TEST (TavrinLookAndFeel, ToggleSwitch)
{
    TavrinLookAndFeel lookAndFeel;
    juce::ToggleButton toggle;
    toggle.setLookAndFeel (&lookAndFeel);

    for (const auto on : { false, true })
    {
        toggle.setToggleState (on, juce::dontSendNotification);
        const auto image = render (toggle, 60, 30, themeBase);
        // Track 32 x 16 at (14, 7); knob 12 x 12 at x 16 (off) or 34 (on).
        const auto knobCentreX = on ? 14 + 32 - 2 - 6 : 14 + 2 + 6;
        const auto otherSideX = on ? 14 + 2 + 6 : 14 + 32 - 2 - 6;
        // The knob is painted in the base colour; the uncovered end of the track shows the accent
        // when on and the line colour when off.
        EXPECT_EQ (image.getPixelAt (knobCentreX, 15), themeBase) << on;
        EXPECT_EQ (image.getPixelAt (otherSideX, 15), on ? themeAccent : themeLine) << on;
    }

    // Detached before the locals are destroyed, so the toggle keeps no pointer to the
    // look-and-feel.
    toggle.setLookAndFeel (nullptr);
}

TEST (TavrinLookAndFeel, ColourSchemeAndFonts)
{
    TavrinLookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId), themeBase);
    EXPECT_EQ (lookAndFeel.findColour (juce::TextEditor::highlightColourId), juce::Colour (0x4c00d4aau));
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::highlightedBackgroundColourId), themePopupHighlight);
    EXPECT_EQ (lookAndFeel.findColour (juce::Slider::trackColourId), themeLineStrong);

    // Installed fonts by name (JetBrains Mono comes with the build's dependencies), the default
    // sans without General Sans; the embedded ones whatever is installed.
    EXPECT_EQ (TavrinLookAndFeel::getMonoFont (10.0f).getTypefaceName(), "JetBrains Mono");
    // The requested size is kept as the font height.
    EXPECT_EQ (TavrinLookAndFeel::getMonoFont (10.0f).getHeight(), 10.0f);

    // The UI font's name is checked only when General Sans is absent, because then it must fall
    // back to the platform's default sans-serif.
    if (! juce::Font::findAllTypefaceNames().contains ("General Sans"))
    {
        EXPECT_EQ (TavrinLookAndFeel::getUIFont (12.0f).getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    }

    struct Case { juce::Font font; const char* family; const char* style; };
    const Case cases[] = {
        { kelvra::ScopeFonts::body (12.5f), "Inter", "SemiBold" },
        { kelvra::ScopeFonts::mono (11.0f), "JetBrains Mono", "Regular" },
        { kelvra::ScopeFonts::display (13.0f), "Plus Jakarta Sans", "Bold" },
    };

    for (const auto& c : cases)
    {
        // Each embedded font must carry a typeface; its name and style identify which embedded
        // file was loaded.
        ASSERT_NE (c.font.getTypefacePtr(), nullptr);
        EXPECT_EQ (c.font.getTypefacePtr()->getName(), c.family);
        EXPECT_EQ (c.font.getTypefacePtr()->getStyle(), c.style) << c.family;
    }

    EXPECT_EQ (kelvra::ScopeFonts::body (12.5f).getHeight(), 12.5f);

    // The same typeface object every call: made once per process.
    EXPECT_EQ (kelvra::ScopeFonts::mono (9.0f).getTypefacePtr(), kelvra::ScopeFonts::mono (15.0f).getTypefacePtr());

    // Widths include whitespace and grow with the text.
    const auto mono = kelvra::ScopeFonts::mono (10.0f);
    // In a monospaced font each space is as wide as a letter, so four characters measure twice as
    // much as two.
    EXPECT_NEAR (kelvra::ScopeFonts::stringWidth (mono, "TP  "), 2.0f * kelvra::ScopeFonts::stringWidth (mono, "TP"), 0.01f);
    EXPECT_EQ (kelvra::ScopeFonts::stringWidth (mono, ""), 0.0f);

    // Out-parameter for the resource size, overwritten on each lookup.
    size_t size = 0;
    for (const auto* name : { "PlusJakartaSans-Bold.ttf", "JetBrainsMono-Regular.ttf", "JetBrainsMono-Bold.ttf",
                              "Inter-Regular.ttf", "Inter-Medium.ttf", "Inter-SemiBold.ttf" })
    {
        // Each embedded font file must be found and be larger than 50000 bytes.
        EXPECT_NE (kelvra::ScopeFonts::getResource (name, size), nullptr) << name;
        EXPECT_GT (size, 50000u) << name;
    }
    // A missing name returns null and resets size to 0, even though the previous lookup had left
    // it above 50000.
    EXPECT_EQ (kelvra::ScopeFonts::getResource ("Missing.ttf", size), nullptr);
    EXPECT_EQ (size, 0u);
}

} // namespace
