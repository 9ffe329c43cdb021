/*
 * Checks the stereo control strip that drives a StereoView and a StereoAnalyzer. Its two buttons
 * set view.mode and rename themselves, and the DECAY slider writes a smoothing weight into
 * analyzer.response. Each test builds a strip through makeStrip, which gives it bounds before any
 * layout is checked.
 */
#include "theme/TavrinLookAndFeel.h"
#include "support/RenderSupport.h"
#include "views/StereoControls.h"

#include <gtest/gtest.h>

namespace
{
using namespace kelvra::test;

class StereoControlsTest : public ::testing::Test
{
protected:
    // The defaults of 1052 x 52 match the full-width layout case and the render size.
    std::unique_ptr<StereoControls> makeStrip (int w = 1052, int h = 52)
    {
        auto strip = std::make_unique<StereoControls> (view, analyzer);
        strip->setBounds (0, 0, w, h);
        return strip;
    }

    tavrin::LissajousCapture lissajous;
    tavrin::StereoAnalyzer analyzer;
    tavrin::MidSideProcessor midSide;
    // Members initialise in declaration order, so the view must follow the three engines it
    // references.
    StereoView view { lissajous, analyzer, midSide };
};

TEST_F (StereoControlsTest, ButtonsSwitchTheModeAndShowIt)
{
    // Set to 1.0 first so the strip's own reset to 0.27 is visible.
    analyzer.response = 1.0f;
    auto strip = makeStrip();
    auto& lissajousButton = strip->getLissajousButton();
    auto& midSideButton = strip->getMidSideButton();

    EXPECT_FLOAT_EQ (analyzer.response.load(), 0.27f) << "every new strip starts at DECAY 56";
    EXPECT_DOUBLE_EQ (strip->getDecaySlider().getValue(), 56.0);
    EXPECT_EQ (view.mode, 0);
    EXPECT_EQ (lissajousButton.getName(), "LISSAJOUS");
    // The inactive button carries the sec_ prefix. The render further down shows the active one in
    // teal and the sec_ one dark.
    EXPECT_EQ (midSideButton.getName(), "sec_MID / SIDE");

    struct Step { juce::Button* button; int mode; const char* lissajousName; const char* midSideName; };
    const Step steps[] = {
        { &midSideButton, 1, "sec_LISSAJOUS", "MID / SIDE" },
        { &midSideButton, 1, "sec_LISSAJOUS", "MID / SIDE" },   // clicking the active one keeps it
        { &lissajousButton, 0, "LISSAJOUS", "sec_MID / SIDE" },
        { &midSideButton, 1, "sec_LISSAJOUS", "MID / SIDE" },
    };

    for (const auto& step : steps)
    {
        click (*step.button);
        EXPECT_EQ (view.mode, step.mode);
        EXPECT_EQ (lissajousButton.getName(), step.lissajousName);
        EXPECT_EQ (midSideButton.getName(), step.midSideName);
        // Toggle state is never used; the active mode shows only through the names.
        EXPECT_FALSE (lissajousButton.getToggleState());
        EXPECT_FALSE (midSideButton.getToggleState());
    }

    // Drawn as the theme's primary (teal) and secondary (dark) buttons.
    TavrinLookAndFeel lookAndFeel;
    strip->setLookAndFeel (&lookAndFeel);
    const auto image = render (*strip, 1052, 52, themeBase);
    dumpImage (image, "stereo-controls");
    // Cleared because lookAndFeel, declared after strip, is destroyed first.
    strip->setLookAndFeel (nullptr);

    EXPECT_LT (image.getPixelAt (lissajousButton.getX() + 4, 26).getGreen(), 40);
    EXPECT_GT (image.getPixelAt (midSideButton.getX() + 4, 26).getGreen(), 120);

    EXPECT_GT (textCoverage (image, TavrinLookAndFeel::getMonoFont (9.5f), "DECAY", strip->getDecayLabelBounds().toFloat(),
                             juce::Justification::centredLeft, themeMuted, themeBase),
               0.95f);
    EXPECT_GT (textCoverage (image, TavrinLookAndFeel::getMonoFont (9.5f),
                             "rotated 45deg - +45deg = mono, horizontal = out of phase", strip->getCaptionBounds().toFloat(),
                             juce::Justification::centredLeft, themeDim, themeBase),
               0.95f);
}

TEST_F (StereoControlsTest, DecaySetsTheCorrelationSmoothing)
{
    auto strip = makeStrip();

    struct Case { double decay; float response; };
    // These values fit response = 0.5 - 0.005 (decay - 10), so 56 gives 0.27 and 28 gives 0.41.
    // Decays of 0 and 500 give the values for 10 and 100.
    const Case cases[] = { { 10.0, 0.5f }, { 100.0, 0.05f }, { 56.0, 0.27f }, { 55.0, 0.275f }, { 28.0, 0.41f },
                           { 0.0, 0.5f }, { 500.0, 0.05f } };

    for (const auto& c : cases)
    {
        strip->getDecaySlider().setValue (c.decay, juce::sendNotificationSync);
        EXPECT_NEAR (analyzer.response.load(), c.response, 1.0e-6f) << c.decay;
    }

    // The formula itself keeps the weight within 0.01..1 for any value.
    EXPECT_FLOAT_EQ (StereoControls::responseForDecay (-1000.0), 1.0f);
    // Far outside that line the weight is clamped: -1000 gives 1 and 1000 gives 0.01.
    EXPECT_FLOAT_EQ (StereoControls::responseForDecay (1000.0), 0.01f);
}

TEST_F (StereoControlsTest, LayoutTakesOnlyWhatRemains)
{
    using R = juce::Rectangle<int>;

    struct Case { int width; R lissajous, midSide, decay, slider, caption; };
    // At full width: buttons 90 px wide with a 4 px gap, then 16 px to the label, a 130 px slider,
    // and 16 px before the caption fills the rest. Narrower strips cut the last fitting piece and
    // pin the others at the right edge with zero width.
    const Case cases[] = {
        { 1052, { 0, 8, 90, 36 }, { 94, 8, 90, 36 }, { 200, 0, 44, 52 }, { 244, 4, 130, 44 }, { 390, 0, 662, 52 } },
        { 150, { 0, 8, 90, 36 }, { 94, 8, 56, 36 }, { 150, 0, 0, 52 }, { 150, 4, 0, 44 }, { 150, 0, 0, 52 } },
        { 50, { 0, 8, 50, 36 }, { 50, 8, 0, 36 }, { 50, 0, 0, 52 }, { 50, 4, 0, 44 }, { 50, 0, 0, 52 } },
    };

    for (const auto& c : cases)
    {
        auto strip = makeStrip (c.width, 52);
        EXPECT_EQ (strip->getLissajousButton().getBounds(), c.lissajous) << c.width;
        EXPECT_EQ (strip->getMidSideButton().getBounds(), c.midSide) << c.width;
        EXPECT_EQ (strip->getDecayLabelBounds(), c.decay) << c.width;
        EXPECT_EQ (strip->getDecaySlider().getBounds(), c.slider) << c.width;
        EXPECT_EQ (strip->getCaptionBounds(), c.caption) << c.width;
    }
}

} // namespace
