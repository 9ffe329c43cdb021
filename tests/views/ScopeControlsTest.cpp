/*
 * Checks ScopeControls, the strip that edits a WaveformCapture engine and a ScopeView. Each test
 * builds its strip with makeStrip after setting the engine, so the strip's constructor sees those
 * settings. The tests read the controls' starting values, drive the sliders and switches and check
 * the fields they write, compare every control's bounds at three widths, and render the strip to
 * find its captions and switch colours.
 */
#include "theme/TavrinLookAndFeel.h"
#include "support/RenderSupport.h"
#include "views/ScopeControls.h"

#include <gtest/gtest.h>

namespace
{
using namespace kelvra::test;

class ScopeControlsTest : public ::testing::Test
{
protected:
    void SetUp() override { engine.prepare (48000.0); }

    std::unique_ptr<ScopeControls> makeStrip (int w = 1052, int h = 52)
    {
        // The strip is built after the test has set the engine, so its controls take their
        // starting values from it.
        auto strip = std::make_unique<ScopeControls> (engine, view);
        strip->setBounds (0, 0, w, h);
        return strip;
    }

    // engine is declared before view, so it is constructed first and the view's reference to it is
    // valid.
    tavrin::WaveformCapture engine;
    ScopeView view { engine };
};

TEST_F (ScopeControlsTest, StartsFromTheEngineAndTheView)
{
    engine.triggerEnabled = false;
    engine.triggerLevel = 0.123f;
    engine.captureRight = true;
    auto strip = makeStrip();

    EXPECT_DOUBLE_EQ (strip->getTimeSlider().getValue(), 1.0);
    // The engine holds 0.123 but the slider shows 0.12, to within 1e-9: the shown level is rounded
    // to two places.
    EXPECT_NEAR (strip->getLevelSlider().getValue(), 0.12, 1.0e-9);
    EXPECT_FALSE (strip->getTriggerSwitch().getToggleState());
    EXPECT_FALSE (strip->getPersistenceSwitch().getToggleState());
    EXPECT_FALSE (strip->getStereoSwitch().getToggleState()) << "starts off whatever the engine says";

    // Showing the settings changes none of them.
    EXPECT_FLOAT_EQ (engine.triggerLevel.load(), 0.123f);
    EXPECT_FALSE (engine.triggerEnabled.load());
    EXPECT_TRUE (engine.captureRight.load());
    // Building the strip touches neither field of the view. Their values of 1.0 and off match the
    // time slider and persistence switch above.
    EXPECT_FLOAT_EQ (view.timeScale, 1.0f);
    EXPECT_FALSE (view.persistence);
}

TEST_F (ScopeControlsTest, ControlsWriteTheirSettings)
{
    auto strip = makeStrip();

    struct SliderCase { double value; float timeScale; };
    // The time slider's value is passed to the view's timeScale unchanged.
    for (const auto& c : { SliderCase { 0.05, 0.05f }, SliderCase { 0.5, 0.5f }, SliderCase { 1.0, 1.0f } })
    {
        strip->getTimeSlider().setValue (c.value, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (view.timeScale, c.timeScale);
    }

    // The level slider covers -1 to 1 and passes its value to the engine unchanged.
    for (const auto level : { -1.0, -0.25, 0.0, 0.75, 1.0 })
    {
        strip->getLevelSlider().setValue (level, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (engine.triggerLevel.load(), (float) level);
    }

    // Typed values beyond the range end at its limits.
    strip->getLevelSlider().setValue (5.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (engine.triggerLevel.load(), 1.0f);
    strip->getTimeSlider().setValue (0.0, juce::sendNotificationSync);
    // 0.0 is below the time range, whose lowest value is 0.05.
    EXPECT_FLOAT_EQ (view.timeScale, 0.05f);

    // The trigger switch starts on, so the first click turns the engine's trigger off.
    click (strip->getTriggerSwitch());
    EXPECT_FALSE (engine.triggerEnabled.load());
    click (strip->getTriggerSwitch());
    EXPECT_TRUE (engine.triggerEnabled.load());

    click (strip->getPersistenceSwitch());
    EXPECT_TRUE (view.persistence);
    click (strip->getPersistenceSwitch());
    EXPECT_FALSE (view.persistence);

    // The stereo switch starts off, so the first click turns right-channel capture on.
    click (strip->getStereoSwitch());
    EXPECT_TRUE (engine.captureRight.load());
    click (strip->getStereoSwitch());
    EXPECT_FALSE (engine.captureRight.load());
}

TEST_F (ScopeControlsTest, LayoutTakesOnlyWhatRemains)
{
    using R = juce::Rectangle<int>;

    struct Case { int width; R time, timeSlider, trigger, levelSlider, triggerSwitch, persistenceSwitch, persistence,
                  stereoSwitch, stereo; };
    // At 1052 every control fits: time label 0 to 62, slider 62 to 202, then after a 16-pixel gap
    // the trigger label 218 to 270 and level slider 270 to 370. The switches are 36 square at y 8.
    // At 300 the level slider gets only the 30 pixels left, and every later control sits at x 300
    // with zero width. At 40 the time label alone takes the whole width.
    const Case cases[] = {
        { 1052, { 0, 0, 62, 52 }, { 62, 4, 140, 44 }, { 218, 0, 52, 52 }, { 270, 4, 100, 44 }, { 376, 8, 36, 36 },
          { 428, 8, 36, 36 }, { 464, 0, 86, 52 }, { 558, 8, 36, 36 }, { 594, 0, 110, 52 } },
        { 300, { 0, 0, 62, 52 }, { 62, 4, 140, 44 }, { 218, 0, 52, 52 }, { 270, 4, 30, 44 }, { 300, 8, 0, 36 },
          { 300, 8, 0, 36 }, { 300, 0, 0, 52 }, { 300, 8, 0, 36 }, { 300, 0, 0, 52 } },
        { 40, { 0, 0, 40, 52 }, { 40, 4, 0, 44 }, { 40, 0, 0, 52 }, { 40, 4, 0, 44 }, { 40, 8, 0, 36 },
          { 40, 8, 0, 36 }, { 40, 0, 0, 52 }, { 40, 8, 0, 36 }, { 40, 0, 0, 52 } },
    };

    for (const auto& c : cases)
    {
        auto strip = makeStrip (c.width, 52);
        EXPECT_EQ (strip->getTimeLabelBounds(), c.time) << c.width;
        EXPECT_EQ (strip->getTimeSlider().getBounds(), c.timeSlider) << c.width;
        EXPECT_EQ (strip->getTriggerLabelBounds(), c.trigger) << c.width;
        EXPECT_EQ (strip->getLevelSlider().getBounds(), c.levelSlider) << c.width;
        EXPECT_EQ (strip->getTriggerSwitch().getBounds(), c.triggerSwitch) << c.width;
        EXPECT_EQ (strip->getPersistenceSwitch().getBounds(), c.persistenceSwitch) << c.width;
        EXPECT_EQ (strip->getPersistenceLabelBounds(), c.persistence) << c.width;
        EXPECT_EQ (strip->getStereoSwitch().getBounds(), c.stereoSwitch) << c.width;
        EXPECT_EQ (strip->getStereoLabelBounds(), c.stereo) << c.width;
    }

    // A strip lower than its insets gets zero heights, never negative ones.
    auto low = makeStrip (1052, 6);
    EXPECT_EQ (low->getTimeSlider().getHeight(), 0);
    EXPECT_EQ (low->getTriggerSwitch().getHeight(), 0);
}

TEST_F (ScopeControlsTest, PaintsTheCaptionsAsWritten)
{
    TavrinLookAndFeel lookAndFeel;
    auto strip = makeStrip();
    // The look and feel is set only for rendering and removed before it goes out of scope.
    strip->setLookAndFeel (&lookAndFeel);
    const auto background = juce::Colour (0xff111114u);
    const auto image = render (*strip, 1052, 52, background);
    dumpImage (image, "scope-controls");
    strip->setLookAndFeel (nullptr);

    const auto font = TavrinLookAndFeel::getMonoFont (9.5f);
    const std::pair<const char*, juce::Rectangle<int>> captions[] = {
        { "TIME/DIV", strip->getTimeLabelBounds() },
        { "TRIGGER", strip->getTriggerLabelBounds() },
        { "PERSISTENCIA", strip->getPersistenceLabelBounds() },
        { "L / R SEPARADOS", strip->getStereoLabelBounds() },
    };

    for (const auto& [text, bounds] : captions)
        EXPECT_GT (textCoverage (image, font, text, bounds.toFloat(), juce::Justification::centredLeft, themeMuted, background), 0.95f)
            << text;

    // The trigger switch is on (the engine's default): its track is drawn in the accent.
    const auto track = strip->getTriggerSwitch().getBounds().getCentre();
    // Ten pixels left of the trigger switch's centre must match the accent within a tolerance of
    // 3. The persistence switch is off, and ten pixels right of its centre shows the line colour.
    EXPECT_TRUE (nearColour (image.getPixelAt (track.x - 10, track.y), themeAccent, 3));
    const auto off = strip->getPersistenceSwitch().getBounds().getCentre();
    EXPECT_TRUE (nearColour (image.getPixelAt (off.x + 10, off.y), themeLine, 3));
}

} // namespace
