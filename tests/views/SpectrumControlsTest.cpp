/*
 * Tests the SpectrumControls strip against an FftVisualizer engine, plus the genre corridor table
 * it overlays. The strip reads the engine's settings when it is built, picks the nearest chip in
 * each of five groups, and writes the engine back when a chip, PEAK, FREEZE or the genre box is
 * used. Selection is not a toggle state. It shows in the chip names: the chosen chip is named
 * after its own text, and every other chip gets "sec_" in front. Further tests cover the layout
 * squeezing down to zero width, the colours and fonts drawn, and the chip look and feel going away
 * with the strip.
 */
#include "theme/TavrinLookAndFeel.h"
#include "views/GenreCorridors.h"
#include "support/RenderSupport.h"
#include "views/SpectrumControls.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace kelvra::test;

constexpr int kStripWidth = 1052;   // the editor's 1080 less the chrome's 14-px margins
constexpr int kStripHeight = 52;

// Enumerators follow the order getGroups returns, which GroupsLabelsAndOptions checks, and they
// convert to int for indexing.
enum GroupIndex { res, speed, smooth, slope, range };

/** The chip names of a group, in order. */
juce::StringArray chipNames (const SpectrumControls::Group& group)
{
    // Used only to make failure messages readable.
    juce::StringArray names;
    for (auto* chip : group.chips)
        names.add (chip->getName());
    return names;
}

/** The one chip named without the "sec_" prefix, or -1 when not exactly one. */
int selectedChip (const SpectrumControls::Group& group)
{
    // Stays -1 when no chip is selected, and also for an empty group.
    int found = -1;

    for (int i = 0; i < group.chips.size(); ++i)
    {
        const auto name = group.chips[i]->getName();

        // A chip whose name equals its text counts as selected; a second such chip makes the whole
        // group fail with -1.
        if (name == group.chips[i]->getButtonText())
        {
            if (found >= 0)
                return -1;
            found = i;
        }
        else if (name != "sec_" + group.chips[i]->getButtonText())
        {
            return -1;
        }
    }

    return found;
}

//==============================================================================
TEST (SpectrumControls, InitialChipsAreTheNearestOptionsTiesGoingLow)
{
    struct Case
    {
        const char* name;
        int fftOrder, speed;
        float smoothing, slope, minDb;
        // The chip index expected in each group, listed in GroupIndex order.
        int expected[5];   // RES, SPEED, SMOOTH, SLOPE, RANGE
    };

    // Worked cases for nearest-with-ties-low. Smoothing 0.12 lies 0.037 from 1/12 and 0.047 from
    // 1/6, so it picks 1. Smoothing 0.125, slope 3.75 and minDb -105 are exact midpoints, so each
    // takes the lower index. Speed 7 clamps to 2 and speed -3 clamps to 0. minDb 0 is nearest to
    // 60 dB, and -500 is nearest to 120 dB.
    const Case cases[] = {
        { "defaults",                        12, 1, 1.0f / 6.0f, 4.5f, -90.0f,  { 2, 1, 2, 2, 1 } },
        { "order 9 and below give LOW",      9,  0, 0.0f,        0.0f, -60.0f,  { 0, 0, 0, 0, 0 } },
        { "order 13 and above give HIGH",    13, 2, 1.0f / 3.0f, 3.0f, -120.0f, { 2, 2, 3, 1, 2 } },
        { "order 11",                        11, 1, 0.12f,       3.7f, -100.0f, { 1, 1, 1, 1, 1 } },
        { "midpoints go to the lower index", 10, 1, 0.125f,      3.75f, -105.0f, { 0, 1, 1, 1, 1 } },
        { "more midpoints",                  12, 1, 0.25f,       1.5f, -75.0f,  { 2, 1, 2, 0, 0 } },
        { "out of range speed is clamped",   12, 7, 5.0f,        99.0f, -500.0f, { 2, 2, 3, 2, 2 } },
        { "negative speed",                  12, -3, -1.0f,      -4.0f, 0.0f,   { 2, 0, 0, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        // A fresh engine for each case, because the strip reads the settings only in its
        // constructor.
        tavrin::FftVisualizer engine;
        engine.fftOrder = c.fftOrder;
        engine.speed = c.speed;
        engine.smoothing = c.smoothing;
        engine.slope = c.slope;
        engine.minDb = c.minDb;

        SpectrumControls controls (engine);
        const auto& groups = controls.getGroups();
        // Stops the case before indexing five groups that might not exist.
        ASSERT_EQ (groups.size(), 5);

        for (int g = 0; g < 5; ++g)
            EXPECT_EQ (selectedChip (*groups[g]), c.expected[g])
                << c.name << ", group " << groups[g]->label << ": " << chipNames (*groups[g]).joinIntoString (" ");
    }
}

TEST (SpectrumControls, GroupsLabelsAndOptions)
{
    tavrin::FftVisualizer engine;
    SpectrumControls controls (engine);

    struct Expected { const char* label; juce::StringArray options; };
    const Expected expected[] = {
        { "RES", { "LOW", "MED", "HIGH" } },
        { "SPEED", { "FAST", "MED", "SLOW" } },
        { "SMOOTH", { "OFF", "1/12", "1/6", "1/3" } },
        { "SLOPE", { "0", "3", "4.5" } },
        { "RANGE", { "60", "90", "120" } },
    };

    for (int g = 0; g < 5; ++g)
    {
        const auto& group = *controls.getGroups()[g];
        EXPECT_EQ (group.label, expected[g].label);
        juce::StringArray texts;
        for (auto* chip : group.chips)
        {
            texts.add (chip->getButtonText());
            // Chips must not toggle themselves on click; the strip alone decides selection,
            // through names and Group::selected.
            EXPECT_FALSE (chip->getClickingTogglesState());
        }
        EXPECT_EQ (texts, expected[g].options) << group.label;
    }

    // Only the RES and SLOPE chips carry tooltips; the loop at 129 requires the other groups to
    // have none.
    const auto& resChips = controls.getGroups()[res]->chips;
    EXPECT_EQ (resChips[0]->getTooltip(), "Fast, coarse lows (FFT 1024)");
    EXPECT_EQ (resChips[1]->getTooltip(), "Balanced (FFT 2048)");
    EXPECT_EQ (resChips[2]->getTooltip(), "Most detail in the lows, slower to react (FFT 4096)");

    for (auto* chip : controls.getGroups()[slope]->chips)
        EXPECT_EQ (chip->getTooltip(), "dB per octave around 1 kHz. 4.5 makes a balanced mix look flat.");

    for (auto g : { speed, smooth, range })
        for (auto* chip : controls.getGroups()[g]->chips)
            EXPECT_TRUE (chip->getTooltip().isEmpty());

    EXPECT_EQ (controls.getPeakButton().getTooltip(), "Peak hold: a thin line at each frequency's recent maximum");
    EXPECT_EQ (controls.getGenreBox().getTooltip(), "Overlay the tonal range of reference tracks in this genre");
    EXPECT_EQ (controls.getFreezeButton().getTooltip(), "Keep the current curve as a dotted line to compare before/after a change");
}

TEST (SpectrumControls, ClickingAChipRenamesTheGroupAndWritesTheEngine)
{
    tavrin::FftVisualizer engine;
    SpectrumControls controls (engine);
    auto& groups = controls.getGroups();

    // The check lambdas capture the engine by reference, so they read its state after the click.
    struct Case { GroupIndex group; int chip; std::function<bool()> check; const char* what; };
    // All cases share one strip and run in order, so each click moves the selection away from the
    // chip chosen in the step before. The last case clicks the chip that is already selected, and
    // it must stay selected rather than toggle off.
    const Case cases[] = {
        { res, 0, [&] { return engine.fftOrder == 10; }, "RES LOW -> order 10" },
        { res, 1, [&] { return engine.fftOrder == 11; }, "RES MED -> order 11" },
        { res, 2, [&] { return engine.fftOrder == 12; }, "RES HIGH -> order 12" },
        { speed, 2, [&] { return engine.speed == 2; }, "SPEED SLOW" },
        { speed, 0, [&] { return engine.speed == 0; }, "SPEED FAST" },
        { smooth, 0, [&] { return engine.smoothing == 0.0f; }, "SMOOTH OFF" },
        { smooth, 1, [&] { return std::abs (engine.smoothing - 1.0f / 12.0f) < 1e-7f; }, "SMOOTH 1/12" },
        { smooth, 3, [&] { return std::abs (engine.smoothing - 1.0f / 3.0f) < 1e-7f; }, "SMOOTH 1/3" },
        { slope, 0, [&] { return engine.slope == 0.0f; }, "SLOPE 0" },
        { slope, 1, [&] { return engine.slope == 3.0f; }, "SLOPE 3" },
        { range, 0, [&] { return engine.minDb == -60.0f && engine.maxDb == 0.0f; }, "RANGE 60" },
        { range, 2, [&] { return engine.minDb == -120.0f && engine.maxDb == 0.0f; }, "RANGE 120" },
        { range, 2, [&] { return engine.minDb == -120.0f; }, "RANGE 120 again: same steps again" },
    };

    for (const auto& c : cases)
    {
        // The ceiling is moved off 0 before every click, so the RANGE cases prove that the click
        // itself resets maxDb.
        engine.maxDb = 7.0f;   // a range choice puts the ceiling back to 0
        auto& group = *groups[c.group];
        // Calls the click handler directly, with no mouse event involved.
        group.chips[c.chip]->onClick();
        EXPECT_TRUE (c.check()) << c.what;
        EXPECT_EQ (selectedChip (group), c.chip) << c.what << ": " << chipNames (group).joinIntoString (" ");
        // The selected index must agree with the naming that selectedChip reads.
        EXPECT_EQ (group.selected, c.chip) << c.what;
    }
}

TEST (SpectrumControls, PeakFreezeAndGenre)
{
    tavrin::FftVisualizer engine;
    // Set before construction, because the strip takes its initial PEAK state and genre from the
    // engine.
    engine.peakHold = false;
    engine.refGenre = 3;
    SpectrumControls controls (engine);

    auto& peak = controls.getPeakButton();
    EXPECT_EQ (peak.getName(), "sec_PEAK");
    // Each PEAK click flips peakHold and swaps the name between "PEAK" and "sec_PEAK".
    peak.onClick();
    EXPECT_TRUE (engine.peakHold.load());
    EXPECT_EQ (peak.getName(), "PEAK");
    peak.onClick();
    EXPECT_FALSE (engine.peakHold.load());
    EXPECT_EQ (peak.getName(), "sec_PEAK");

    auto& freeze = controls.getFreezeButton();
    EXPECT_EQ (freeze.getName(), "sec_FREEZE");
    EXPECT_EQ (freeze.getButtonText(), "FREEZE");
    // Every FREEZE click adds one to freezeRequest, going 1 and then 2. Unlike the chips, the
    // button text alternates between FREEZE and CLEAR along with the name.
    freeze.onClick();
    EXPECT_EQ (engine.freezeRequest.load(), 1);
    EXPECT_EQ (freeze.getName(), "CLEAR");
    EXPECT_EQ (freeze.getButtonText(), "CLEAR");
    freeze.onClick();
    EXPECT_EQ (engine.freezeRequest.load(), 2);
    EXPECT_EQ (freeze.getName(), "sec_FREEZE");
    EXPECT_EQ (freeze.getButtonText(), "FREEZE");

    auto& genre = controls.getGenreBox();
    EXPECT_EQ (genre.getNumItems(), 6);
    EXPECT_EQ (genre.getItemText (0), "Off");
    EXPECT_EQ (genre.getItemText (5), "Techno");
    // The box id is refGenre + 2, so refGenre 3 gives id 5, and "Off" (id 1) maps to refGenre -1.
    EXPECT_EQ (genre.getSelectedId(), 5);   // Melodic Techno
    EXPECT_EQ (genre.getText(), "Melodic Techno");

    struct Case { int id; int refGenre; };
    for (const auto& c : { Case { 6, 4 }, Case { 2, 0 }, Case { 1, -1 }, Case { 4, 2 } })
    {
        // Synchronous notification, so the box's change handler has written refGenre before the
        // check runs.
        genre.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_EQ (engine.refGenre.load(), c.refGenre) << "item " << c.id;
    }

    // A new strip always starts on FREEZE, whatever the last one showed.
    freeze.onClick();
    // Built after a third FREEZE click left the old strip showing CLEAR. Its genre id of 4 comes
    // from refGenre 2, set by the last case above.
    SpectrumControls reopened (engine);
    EXPECT_EQ (reopened.getFreezeButton().getName(), "sec_FREEZE");
    EXPECT_EQ (reopened.getGenreBox().getSelectedId(), 4);
}

//==============================================================================
TEST (SpectrumControls, LayoutNeverOverlapsAndRunsOutToZeroWidth)
{
    tavrin::FftVisualizer engine;
    SpectrumControls controls (engine);

    // Widths go from the full strip down to zero, to exercise every stage of the squeeze.
    for (const auto width : { kStripWidth, 700, 300, 60, 3, 0 })
    {
        controls.setBounds (0, 0, width, kStripHeight);

        // Every child and label in layout order: labels, chips, PEAK, REF label, box, FREEZE.
        std::vector<std::pair<juce::String, juce::Rectangle<int>>> items;
        for (auto* group : controls.getGroups())
        {
            items.emplace_back (group->label + " label", group->labelBounds);
            for (auto* chip : group->chips)
                items.emplace_back (chip->getButtonText(), chip->getBounds());
        }
        items.emplace_back ("PEAK", controls.getPeakButton().getBounds());
        items.emplace_back ("REF label", controls.getRefLabelBounds());
        items.emplace_back ("genre", controls.getGenreBox().getBounds());
        items.emplace_back ("FREEZE", controls.getFreezeButton().getBounds());

        // Each item must start at or after the previous item's right edge, so items has to list
        // them in true left-to-right order.
        auto lastRight = 0;
        bool reachedZero = false;

        for (const auto& [name, bounds] : items)
        {
            EXPECT_GE (bounds.getX(), lastRight) << name << " at width " << width;
            EXPECT_LE (bounds.getRight(), width) << name << " at width " << width;
            EXPECT_GE (bounds.getWidth(), 0) << name;
            EXPECT_GE (bounds.getHeight(), 0) << name;

            // Once one item is squeezed to nothing, so is everything after it.
            if (reachedZero)
            {
                EXPECT_EQ (bounds.getWidth(), 0) << name << " at width " << width;
            }
            // Set once and never cleared, so any later item with width must fail the check above.
            reachedZero = reachedZero || bounds.getWidth() == 0;
            lastRight = bounds.getRight();
        }

        if (width == kStripWidth)
        {
            EXPECT_FALSE (reachedZero);
            EXPECT_EQ (controls.getFreezeButton().getWidth(), 60);
            // At full width the box sits right against the REF label, with 10 px margins top and
            // bottom: 52 - 20 = 32 px tall.
            EXPECT_EQ (controls.getGenreBox().getBounds(), juce::Rectangle<int> (controls.getRefLabelBounds().getRight(), 10, 124, kStripHeight - 20));
            // Only the size and vertical place of PEAK are pinned; its x depends on the chips
            // before it.
            EXPECT_EQ (controls.getPeakButton().getBounds().withX (0), juce::Rectangle<int> (0, 10, 46, kStripHeight - 20));
        }
        else if (width <= 300)
        {
            // At 300 px or less the row no longer fits, and FREEZE, the last item, is the first to
            // lose all its width.
            EXPECT_TRUE (reachedZero) << width;
            EXPECT_EQ (controls.getFreezeButton().getWidth(), 0) << width;
        }
    }
}

TEST (SpectrumControls, ChipsDrawTheirStateInTheirStyle)
{
    // The default engine settings select RES HIGH (index 2), as the "defaults" case in the first
    // test shows.
    tavrin::FftVisualizer engine;   // RES HIGH selected, LOW and MED not
    SpectrumControls controls (engine);
    const auto image = render (controls, kStripWidth, kStripHeight, themeBase);
    dumpImage (image, "strip");

    const auto& chips = controls.getGroups()[res]->chips;

    for (int i = 0; i < 3; ++i)
    {
        const auto b = chips[i]->getBounds();
        // Samples 3 px below the chip's top edge at its centre, so the pixel is fill and not text.
        const auto fillAt = image.getPixelAt (b.getCentreX(), b.getY() + 3);
        const auto selected = i == 2;
        // The selected chip is filled with the accent, and the others with the panel colour at
        // 0.85 alpha over the base; both are matched within a tolerance of 4.
        const auto expectedFill = selected ? primaryFill (themeBase, themeAccent, 0.85f)
                                           : over (themeBase, themePanel.withAlpha (0.85f));
        EXPECT_TRUE (nearColour (fillAt, expectedFill, 4)) << chips[i]->getButtonText() << ": " << fillAt.toDisplayString (true);

        // Text in mono 10.5: dark on the selected chip, light on the others.
        const auto textColour = selected ? themeBase : themeText;
        // At least 80% text coverage is required in the expected colour over that chip's fill.
        EXPECT_GT (textCoverage (image, TavrinLookAndFeel::getMonoFont (10.5f), chips[i]->getButtonText(), b.toFloat(),
                                 juce::Justification::centred, textColour, expectedFill, 12),
                   0.8f)
            << chips[i]->getButtonText();
    }

    // Group labels in mono 9.5 in the muted grey.
    EXPECT_GT (textCoverage (image, TavrinLookAndFeel::getMonoFont (9.5f), "RES", controls.getGroups()[res]->labelBounds.toFloat(),
                             juce::Justification::centredLeft, themeMuted, themeBase),
               0.9f);
    // The REF label is drawn like a group label, from getRefLabelBounds rather than from a child
    // component.
    EXPECT_GT (textCoverage (image, TavrinLookAndFeel::getMonoFont (9.5f), "REF", controls.getRefLabelBounds().toFloat(),
                             juce::Justification::centredLeft, themeMuted, themeBase),
               0.9f);
}

TEST (SpectrumControls, DestroyingTheStripDetachesTheChipLook)
{
    tavrin::FftVisualizer engine;
    auto controls = std::make_unique<SpectrumControls> (engine);
    // A SafePointer becomes null when its component is deleted, which shows that the strip owns
    // the button.
    juce::Component::SafePointer<juce::TextButton> peak (&controls->getPeakButton());
    // Buttons are drawn by the strip's ChipLookAndFeel rather than the default look.
    EXPECT_NE (dynamic_cast<SpectrumControls::ChipLookAndFeel*> (&peak->getLookAndFeel()), nullptr);
    controls.reset();   // a look and feel still in use would assert in debug builds
    // The button died with the strip, and the reset completed with the look and feel detached.
    EXPECT_EQ (peak.getComponent(), nullptr);
}

//==============================================================================
TEST (GenreCorridors, TableIsCompleteAndOrdered)
{
    // Five genres, in the same order as the box items after "Off", so "melodic_techno" at index 3
    // matches refGenre 3.
    ASSERT_EQ (kelvra::kGenreCorridors.size(), 5u);
    const char* ids[] = { "organic_house", "house", "tech_house", "melodic_techno", "techno" };
    const int counts[] = { 54, 50, 52, 54, 52 };

    // Third-octave centres: each about 2^(1/3) above the last.
    for (int m = 1; m < kelvra::kNumCorridorBands; ++m)
        EXPECT_NEAR (std::log2 (kelvra::kCorridorCentersHz[(size_t) m] / kelvra::kCorridorCentersHz[(size_t) m - 1]), 1.0 / 3.0, 0.03) << m;

    // Band centres must run exactly from 20 Hz to 20 kHz.
    EXPECT_EQ (kelvra::kCorridorCentersHz.front(), 20.0f);
    EXPECT_EQ (kelvra::kCorridorCentersHz.back(), 20000.0f);

    for (size_t g = 0; g < 5; ++g)
    {
        const auto& genre = kelvra::kGenreCorridors[g];
        EXPECT_STREQ (genre.id, ids[g]);
        EXPECT_EQ (genre.referenceCount, counts[g]);

        for (int m = 0; m < kelvra::kNumCorridorBands; ++m)
        {
            // The top band holds NaN in all three rows. It is skipped here, because comparisons
            // with NaN would fail the ordering checks.
            if (m == kelvra::kNumCorridorBands - 1)
            {
                EXPECT_TRUE (std::isnan (genre.p10[m]) && std::isnan (genre.median[m]) && std::isnan (genre.p90[m])) << genre.id;
                continue;
            }

            // Percentiles in order: a transposed or mistyped value shows up here.
            EXPECT_LE (genre.p10[m], genre.median[m]) << genre.id << " band " << m;
            EXPECT_LE (genre.median[m], genre.p90[m]) << genre.id << " band " << m;
            // Every value must lie below 0.
            EXPECT_LT (genre.p90[m], 0.0f) << genre.id << " band " << m;
        }
    }

    // Spot values from both ends of the table.
    EXPECT_EQ (kelvra::kGenreCorridors[0].p10[0], -47.384f);
    // EXPECT_EQ against float literals, so the table must hold exactly these literals.
    EXPECT_EQ (kelvra::kGenreCorridors[4].p90[29], -26.849f);
    EXPECT_EQ (kelvra::kGenreCorridors[2].median[17], -20.957f);
    EXPECT_STREQ (kelvra::kGenreCorridors[3].label, "Melodic Techno");
}

} // namespace
