/*
 * Tests ScopeAppChrome on its own, with plain empty components as tab contents and strips. They
 * check which content and strip are visible, where they sit in the full layout and in the compact
 * one below 240 px, how wide the tabs are and where the badge of a new tab goes, how tab, hover
 * and call-to-action clicks are handled, where the header readouts are drawn, and how the pulse
 * dot looks at phase 0. Most checks read fixed pixels from rendered images. In the full layout the
 * header is 46 px, the tab bar 40, the strip 52 and the status bar 31.
 */
#include "editor/ScopeAppChrome.h"
#include "theme/ScopeFonts.h"
#include "support/RenderSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace kelvra::test;

/** A chrome with four tabs whose contents and strips are plain components. */
struct ChromeFixture : public ::testing::Test
{
    ChromeFixture()
    {
        const char* names[] = { "Spectrum", "Scope", "Stereo", "The Room" };

        for (int i = 0; i < 4; ++i)
        {
            contents.add (new juce::Component());
            strips.add (new juce::Component());
            // The last argument is true only for the fourth tab, which gives it the NEW badge. The
            // OwnedArrays keep ownership, and the chrome becomes each content's parent.
            chrome.addTab (names[i], *contents[i], strips[i], i == 3);
        }
    }

    ScopeAppChrome chrome;
    juce::OwnedArray<juce::Component> contents, strips;
};

TEST_F (ChromeFixture, FirstTabIsShownAndTheOthersWaitUntilSelected)
{
    chrome.setSize (1080, 605);
    EXPECT_EQ (chrome.getActiveTab(), 0);

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (contents[i]->isVisible(), i == 0) << i;
        EXPECT_EQ (strips[i]->isVisible(), i == 0) << i;
        EXPECT_EQ (contents[i]->getParentComponent(), &chrome);
    }

    chrome.setActiveTab (2);
    EXPECT_TRUE (contents[2]->isVisible());
    EXPECT_FALSE (contents[0]->isVisible());

    // Indexes outside 0..3 are ignored, and the tab chosen before stays active.
    for (const auto index : { -1, 4, 99 })
    {
        chrome.setActiveTab (index);
        EXPECT_EQ (chrome.getActiveTab(), 2) << index;
    }
}

TEST_F (ChromeFixture, CompactBelowTwoHundredFortyPixels)
{
    struct Case { int height; bool full; int contentTop; int contentHeight; };
    // 240 px is the smallest full layout. At 239 the header, strip and status bar disappear and
    // the 40-px tab bar moves to the top. At 30 px the content is cut to zero height and pushed to
    // y 30.
    const Case cases[] = {
        { 605, true, 86, 605 - 86 - 83 },
        { 240, true, 86, 240 - 86 - 83 },
        { 239, false, 40, 239 - 40 },
        { 100, false, 40, 60 },
        { 30, false, 30, 0 },
    };

    for (const auto& c : cases)
    {
        chrome.setSize (800, c.height);
        EXPECT_EQ (chrome.isFullLayout(), c.full) << c.height;
        EXPECT_EQ (contents[0]->getBounds(), juce::Rectangle<int> (0, c.contentTop, 800, c.contentHeight)) << c.height;
        EXPECT_EQ (strips[0]->isVisible(), c.full) << c.height;
        // The tab bar sits under the 46-px header in the full layout and at the top of the window
        // in the compact one.
        EXPECT_EQ (chrome.getTabBounds (0).getY(), c.full ? 46 : 0) << c.height;

        if (c.full)
        {
            EXPECT_EQ (strips[0]->getBounds(), juce::Rectangle<int> (14, c.height - 31 - 52, 800 - 28, 52)) << c.height;
        }

        const auto image = render (chrome, 800, c.height);
        const auto midX = 500;   // clear of the tab labels and of the "60 fps" caption

        if (c.full)
        {
            // Header gradient at the top, the tab bar below it, the status bar at the bottom.
            EXPECT_TRUE (nearColour (image.getPixelAt (midX, 1), juce::Colour (0xff17171cu), 2)) << c.height;
            EXPECT_EQ (image.getPixelAt (midX, 45), juce::Colour (0xff1a1a1fu)) << c.height;
            EXPECT_EQ (image.getPixelAt (midX, 60), juce::Colour (0xff111114u)) << c.height;
            EXPECT_EQ (image.getPixelAt (midX, c.height - 20), juce::Colour (0xff0d0d10u)) << c.height;
            EXPECT_EQ (image.getPixelAt (midX, c.height - 31 - 20), juce::Colour (0xff111114u)) << c.height;
        }
        else
        {
            // The tab bar at the top, content background below; no header, strip or status bar.
            EXPECT_EQ (image.getPixelAt (midX, 1), juce::Colour (0xff111114u)) << c.height;

            // The content background is checked only when height - 3 falls below the 40-px tab
            // bar.
            if (c.height > 45)
            {
                EXPECT_EQ (image.getPixelAt (midX, c.height - 3), juce::Colour (0xff0a0a0du)) << c.height;
            }
        }
    }
}

TEST_F (ChromeFixture, NewTabIsThirtyEightPixelsWiderWithABadge)
{
    // A chrome whose Room tab has no badge, to compare widths against.
    ScopeAppChrome plain;
    juce::Component content;
    plain.addTab ("Spectrum", content, nullptr, false);
    plain.addTab ("The Room", content, nullptr, false);
    plain.setSize (1080, 605);
    chrome.setSize (1080, 605);

    EXPECT_EQ (chrome.getTabBounds (3).getWidth(), plain.getTabBounds (1).getWidth() + 38);
    // Tabs follow each other with no gap.
    EXPECT_EQ (chrome.getTabBounds (3).getX(), chrome.getTabBounds (2).getRight());
    EXPECT_EQ (chrome.getTabBounds (0).getX(), 8);

    // Tab widths: the label width in the body font, rounded, plus 34.
    const auto spectrumWidth = juce::roundToInt (kelvra::ScopeFonts::stringWidth (kelvra::ScopeFonts::body (12.5f), "Spectrum")) + 34;
    EXPECT_EQ (chrome.getTabBounds (0).getWidth(), spectrumWidth);

    // The badge's outline and text sit after the label, inside the tab.
    const auto badgeOf = [] (const juce::Image& image, juce::Rectangle<int> tab)
    {
        // The label starts 16 px into the tab and is as wide as the tab minus 32 and the 38-px
        // badge. The badge box is 26 by 14, starts 7 px after the label and is centred vertically.
        const auto labelEnd = tab.getX() + 16 + tab.getWidth() - 32 - 38;
        // The badge is found by counting pixels whose green is more than 20 above their red.
        return countPixels (image, { labelEnd + 7, tab.getCentreY() - 7, 26, 14 },
                            [] (juce::Colour p) { return p.getGreen() > p.getRed() + 20; });
    };

    const auto withBadge = render (chrome, 1080, 605);
    const auto without = render (plain, 1080, 605);
    EXPECT_GT (badgeOf (withBadge, chrome.getTabBounds (3)), 20);
    EXPECT_EQ (badgeOf (without, plain.getTabBounds (1)), 0);
    // The box's x is the same as in badgeOf, because label end = right - 38 - 16. More than 80% of
    // the "NEW" text must be covered in the badge colour.
    EXPECT_GT (textCoverage (withBadge, kelvra::ScopeFonts::mono (9.0f), "NEW",
                             { (float) chrome.getTabBounds (3).getRight() - 16 - 38 + 7, (float) chrome.getTabBounds (3).getCentreY() - 7, 26, 14 },
                             juce::Justification::centred, juce::Colour (0xff00a88au), juce::Colour (0xff111114u)),
               0.8f);
    dumpImage (withBadge, "chrome");
}

TEST_F (ChromeFixture, TabClicksHoverAndTheCallToAction)
{
    chrome.setSize (1080, 605);
    render (chrome, 1080, 605);   // the pill's place is known once it has been drawn

    int ctaClicks = 0;
    chrome.onCtaClicked = [&] { ++ctaClicks; };

    const auto pill = chrome.getCtaBounds();
    ASSERT_FALSE (pill.isEmpty());
    // The pill ends at the 14-px right margin and is centred in the 31-px status bar: y = 574 +
    // (31 - 22) / 2 = 578.
    EXPECT_EQ (pill.getRight(), 1080 - 14);
    EXPECT_EQ (pill.getHeight(), 22);
    EXPECT_EQ (pill.getY(), 605 - 31 + (31 - 22) / 2);

    const auto tab2 = chrome.getTabBounds (2).getCentre().toFloat();
    chrome.mouseMove (mouseAt (chrome, tab2.x, tab2.y));
    EXPECT_EQ (chrome.getHoveredTab(), 2);
    // Hovering a tab both marks it and changes the cursor to a pointing hand.
    EXPECT_EQ (chrome.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    chrome.mouseDown (mouseAt (chrome, tab2.x, tab2.y));
    EXPECT_EQ (chrome.getActiveTab(), 2);
    // A click on the tab that is already active leaves it active.
    chrome.mouseDown (mouseAt (chrome, tab2.x, tab2.y));   // again: stays
    EXPECT_EQ (chrome.getActiveTab(), 2);
    EXPECT_EQ (ctaClicks, 0);

    chrome.mouseMove (mouseAt (chrome, pill.getCentreX(), pill.getCentreY()));
    EXPECT_TRUE (chrome.isCtaHovered());
    // Moving onto the pill clears the tab hover.
    EXPECT_EQ (chrome.getHoveredTab(), -1);
    chrome.mouseDown (mouseAt (chrome, pill.getCentreX(), pill.getCentreY()));
    EXPECT_EQ (ctaClicks, 1);

    // Leaving the component clears the pill hover and brings back the normal cursor.
    chrome.mouseExit (mouseAt (chrome, -1, -1));
    EXPECT_FALSE (chrome.isCtaHovered());
    EXPECT_EQ (chrome.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    // Clicks elsewhere do nothing.
    chrome.mouseDown (mouseAt (chrome, 500, 300));
    EXPECT_EQ (chrome.getActiveTab(), 2);
    EXPECT_EQ (ctaClicks, 1);

    // In the compact layout the pill's old place is inert.
    chrome.setSize (1080, 200);
    // The first move lands inside the 200-px window (589 - 405 = 184). The second one goes to the
    // pill's old place, which is now outside the window.
    chrome.mouseMove (mouseAt (chrome, pill.getCentreX(), pill.getCentreY() - 405));
    chrome.mouseMove (mouseAt (chrome, pill.getCentreX(), pill.getCentreY()));
    EXPECT_FALSE (chrome.isCtaHovered());
    chrome.mouseDown (mouseAt (chrome, pill.getCentreX(), pill.getCentreY()));
    EXPECT_EQ (ctaClicks, 1);

    // Without a callback the pill is inert too.
    chrome.setSize (1080, 605);
    chrome.onCtaClicked = nullptr;
    chrome.mouseDown (mouseAt (chrome, pill.getCentreX(), pill.getCentreY()));
    EXPECT_EQ (ctaClicks, 1);
}

TEST_F (ChromeFixture, HeaderReadoutsAndTexts)
{
    chrome.setSize (1080, 605);
    chrome.setContextText ("MASTER - 48 kHz - 2 ch");
    chrome.setLoudnessText ("-14.2");
    chrome.setPeakText ("-1.0");
    chrome.setHintText ("a hint");
    const auto image = render (chrome, 1080, 605);
    dumpImage (image, "chrome-readouts");

    // "TP" is the rightmost block, 70 px wide ending at the right margin; "LUFS-S" 16 px further left.
    const auto mono10 = kelvra::ScopeFonts::mono (10.0f);
    // The TP block is 70 px wide and ends at the 14-px right margin, so it starts at x 996. Its
    // label is the text width plus 6, and the value fills the rest.
    const auto tpX = 1080.0f - 14.0f - 70.0f;
    const auto tpLabelW = kelvra::ScopeFonts::stringWidth (mono10, "TP") + 6.0f;
    // The LUFS-S block is 100 px wide and ends 16 px left of the TP block, so it starts at x 880.
    const auto lufsX = tpX - 16.0f - 100.0f;
    const auto lufsLabelW = kelvra::ScopeFonts::stringWidth (mono10, "LUFS-S") + 6.0f;

    // Read against the header gradient at the text rows (about y 23).
    const auto bg = image.getPixelAt (600, 18);
    // Each text must be at least 80% covered in its colour, within 10, against the background read
    // at (600, 18).
    EXPECT_GT (textCoverage (image, mono10, "TP", { tpX, 0, tpLabelW, 46 }, juce::Justification::centredLeft,
                             juce::Colour (0xff52525bu), bg, 10), 0.8f);
    EXPECT_GT (textCoverage (image, kelvra::ScopeFonts::mono (15.0f), "-1.0", { tpX + tpLabelW, 0, 70 - tpLabelW, 46 },
                             juce::Justification::centredLeft, juce::Colour (0xff00f5c8u), bg, 10), 0.8f);
    EXPECT_GT (textCoverage (image, mono10, "LUFS-S", { lufsX, 0, lufsLabelW, 46 }, juce::Justification::centredLeft,
                             juce::Colour (0xff52525bu), bg, 10), 0.8f);
    EXPECT_GT (textCoverage (image, kelvra::ScopeFonts::mono (15.0f), "-14.2", { lufsX + lufsLabelW, 0, 100 - lufsLabelW, 46 },
                             juce::Justification::centredLeft, juce::Colour (0xfffafafau), bg, 10), 0.8f);

    // Without a peak the loudness block still keeps its 16-px gap from the margin.
    chrome.setPeakText ({});
    const auto noPeak = render (chrome, 1080, 605);
    // Without the TP block the LUFS-S block moves right to 1066 - 16 - 100 = 950.
    const auto lufsX2 = 1080.0f - 14.0f - 16.0f - 100.0f;
    EXPECT_GT (textCoverage (noPeak, mono10, "LUFS-S", { lufsX2, 0, lufsLabelW, 46 }, juce::Justification::centredLeft,
                             juce::Colour (0xff52525bu), bg, 10), 0.8f);
}

TEST_F (ChromeFixture, PulseDotStartsAtHalfBrightness)
{
    chrome.setSize (1080, 605);
    EXPECT_EQ (chrome.getPulsePhase(), 0.0f);

    // At phase 0 the dot is at half brightness.
    const auto image = render (chrome, 1080, 605);
    // The dot is read 3 px in from the right margin and 20 px into the tab bar, at (1063, 66).
    const auto dot = image.getPixelAt (1080 - 14 - 3, 46 + 20);
    // Half brightness means the dot colour at alpha 128 out of 255 drawn over the tab bar's
    // background. The tolerance is 12 per channel.
    const auto expected = over (juce::Colour (0xff111114u), juce::Colour (0x0000d4aau).withAlpha ((juce::uint8) 128));
    EXPECT_TRUE (nearColour (dot, expected, 12)) << dot.toDisplayString (true);
}

} // namespace
