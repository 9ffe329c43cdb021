/*
 * Builds the Spectrum tab's control strip and ties each control to one setting of the
 * FftVisualizer engine. The constructor reads every setting once to pick the starting chip or
 * item. After that, each click writes straight back to the engine; the only state kept here is
 * each group's selected index and whether a curve is frozen. Groups are made by _addGroup and
 * selected by _selectChip. resized lays everything out left to right and keeps the label
 * rectangles that paint fills with text.
 */
#include "views/SpectrumControls.h"

#include "views/GenreCorridors.h"

#include <cmath>
#include <limits>

namespace
{
constexpr int kStartX = 2;
constexpr int kChipTop = 10;
constexpr int kChipVerticalInset = 20;
constexpr int kChipGap = 2;
constexpr int kGroupGap = 12;
constexpr int kLabelPad = 6;
constexpr int kMinChipTextWidth = 18;
constexpr int kChipPad = 12;
constexpr int kPeakWidth = 46;
constexpr int kRefLabelWidth = 24;
constexpr int kGenreBoxWidth = 124;
constexpr int kGenreGap = 8;
constexpr int kFreezeWidth = 60;
constexpr float kLabelFontHeight = 9.5f;
constexpr float kChipFontHeight = 10.5f;

const juce::String kPeakLabel ("PEAK");
const juce::String kFreezeLabel ("FREEZE");
const juce::String kClearLabel ("CLEAR");
} // namespace

void SpectrumControls::ChipLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (getMonoFont (kChipFontHeight));
    // An unselected chip, whose name isSecondaryName recognises, is lettered in themeText, a
    // selected one in themeBase; the text is fitted on one line across the whole button.
    g.setColour (isSecondaryName (button.getName()) ? themeText : themeBase);
    g.drawFittedText (button.getButtonText(), 0, 0, button.getWidth(), button.getHeight(),
                      juce::Justification::centred, 1);
}

int SpectrumControls::nearestOption (const float* options, int numOptions, float value) noexcept
{
    // Values that lie exactly between two options (up to float rounding) go to the lower one.
    const auto tolerance = 1.0e-6 * juce::jmax (1.0, std::abs ((double) value));
    auto best = 0;
    auto bestDistance = std::numeric_limits<double>::infinity();

    for (int i = 0; i < numOptions; ++i)
    {
        const auto distance = std::abs ((double) options[i] - (double) value);

        // A later option wins only when it is closer by more than the tolerance. With options 0,
        // 3, 4.5 and value 3.75, both neighbours are 0.75 away and index 1 stays. No options, or a
        // value that is not a number, give 0, since no comparison succeeds.
        if (distance < bestDistance - tolerance)
        {
            best = i;
            bestDistance = distance;
        }
    }

    return best;
}

SpectrumControls::SpectrumControls (tavrin::FftVisualizer& engineToControl)
    : engine (engineToControl)
{
    // Static, so the chip lambdas below can index them without capturing anything and they outlive
    // the constructor; each index matches its chip's position in the group.
    static const float smoothOptions[] = { 0.0f, 1.0f / 12.0f, 1.0f / 6.0f, 1.0f / 3.0f };
    static const float slopeOptions[] = { 0.0f, 3.0f, 4.5f };
    static const float rangeOptions[] = { 60.0f, 90.0f, 120.0f };

    // PEAK
    peakButton.setTooltip ("Peak hold: a thin line at each frequency's recent maximum");
    TavrinLookAndFeel::showState (peakButton, kPeakLabel, engine.peakHold.load());
    peakButton.setClickingTogglesState (false);
    peakButton.setLookAndFeel (&chipLookAndFeel);
    peakButton.onClick = [this] { _togglePeak(); };
    addAndMakeVisible (peakButton);

    // REF
    genreBox.addItem ("Off", 1);

    for (int i = 0; i < kelvra::kNumGenres; ++i)
        genreBox.addItem (kelvra::kGenreCorridors[(size_t) i].label, i + 2);

    genreBox.setSelectedId (engine.refGenre.load() + 2, juce::dontSendNotification);
    genreBox.setTooltip ("Overlay the tonal range of reference tracks in this genre");   // box and its label
    genreBox.onChange = [this]
    {
        const auto id = genreBox.getSelectedId();

        // Id 0 means nothing is selected and leaves the setting as it is; "Off" stores -1.
        if (id > 0)
            engine.refGenre.store (id - 2);
    };
    addAndMakeVisible (genreBox);

    // FREEZE
    freezeButton.setTooltip ("Keep the current curve as a dotted line to compare before/after a change");
    TavrinLookAndFeel::showState (freezeButton, kFreezeLabel, false);
    freezeButton.setClickingTogglesState (false);
    freezeButton.setLookAndFeel (&chipLookAndFeel);
    freezeButton.onClick = [this] { _toggleFreeze(); };
    addAndMakeVisible (freezeButton);

    // Chip groups, each starting on the option nearest the engine's current value.
    _addGroup ("RES", { "LOW", "MED", "HIGH" },
               juce::jlimit (0, 2, engine.fftOrder.load() - tavrin::FftVisualizer::kMinOrder),
               [this] (int i)
               {
                   // The chip index is an offset from kMinOrder, clamped to the engine's order
                   // range both when the starting chip is read and when a choice is written.
                   engine.fftOrder.store (juce::jlimit (tavrin::FftVisualizer::kMinOrder,
                                                        tavrin::FftVisualizer::kMaxOrder,
                                                        tavrin::FftVisualizer::kMinOrder + i));
                   repaint();
               });

    // The stored speed is used directly as the chip index; _addGroup clamps it into 0..2.
    _addGroup ("SPEED", { "FAST", "MED", "SLOW" }, engine.speed.load(),
               [this] (int i) { engine.speed.store (i); });

    _addGroup ("SMOOTH", { "OFF", "1/12", "1/6", "1/3" },
               nearestOption (smoothOptions, 4, engine.smoothing.load()),
               [this] (int i) { engine.smoothing.store (juce::jmax (smoothOptions[i], 0.0f)); });

    _addGroup ("SLOPE", { "0", "3", "4.5" },
               nearestOption (slopeOptions, 3, engine.slope.load()),
               [this] (int i) { engine.slope.store (slopeOptions[i]); });

    // The chips set the axis floor as a negative dB and pin the top at 0: RANGE 90 stores minDb
    // -90 and maxDb 0. The starting chip is the option nearest the stored floor's magnitude.
    _addGroup ("RANGE", { "60", "90", "120" },
               nearestOption (rangeOptions, 3, -engine.minDb.load()),
               [this] (int i)
               {
                   engine.minDb.store (-rangeOptions[i]);
                   engine.maxDb.store (0.0f);
               });

    // groups[0] and groups[3] are RES and SLOPE only because of the order of the _addGroup calls
    // above; the three tips match the three RES chips.
    const char* const resTips[] = { "Fast, coarse lows (FFT 1024)", "Balanced (FFT 2048)",
                                    "Most detail in the lows, slower to react (FFT 4096)" };

    for (int i = 0; i < groups[0]->chips.size(); ++i)
        groups[0]->chips[i]->setTooltip (resTips[i]);

    for (auto* chip : groups[3]->chips)
        chip->setTooltip ("dB per octave around 1 kHz. 4.5 makes a balanced mix look flat.");
}

SpectrumControls::~SpectrumControls()
{
    // Detaches chipLookAndFeel from every control that was given it, so none still refers to it
    // while the members are destroyed.
    freezeButton.setLookAndFeel (nullptr);
    peakButton.setLookAndFeel (nullptr);

    for (auto* group : groups)
        for (auto* chip : group->chips)
            chip->setLookAndFeel (nullptr);
}

void SpectrumControls::_addGroup (const juce::String& label, const juce::StringArray& options, int selectedIndex,
                                  std::function<void (int)> onSelect)
{
    // groups owns each Group, so the raw group pointer the chip lambdas capture stays valid for
    // the component's life.
    auto* group = groups.add (new Group());
    group->label = label;
    group->onSelect = std::move (onSelect);

    for (int i = 0; i < options.size(); ++i)
    {
        auto* chip = group->chips.add (new juce::TextButton (options[i]));
        chip->setClickingTogglesState (false);
        chip->setLookAndFeel (&chipLookAndFeel);
        chip->onClick = [this, group, i] { _selectChip (*group, i); };
        addAndMakeVisible (chip);
    }

    // The starting index is clamped into the options, and is 0 when there are none, so an
    // out-of-range engine value still highlights a chip.
    group->selected = juce::jlimit (0, juce::jmax (0, options.size() - 1), selectedIndex);

    for (int i = 0; i < group->chips.size(); ++i)
        TavrinLookAndFeel::showState (*group->chips[i], group->chips[i]->getButtonText(), i == group->selected);
}

void SpectrumControls::_selectChip (Group& group, int index)
{
    // Every click reaches onSelect, even on the chip already selected. The index is not checked,
    // since it comes from the chip's own lambda.
    group.selected = index;

    for (int i = 0; i < group.chips.size(); ++i)
        TavrinLookAndFeel::showState (*group.chips[i], group.chips[i]->getButtonText(), i == index);

    if (group.onSelect)
        group.onSelect (index);
}

void SpectrumControls::_togglePeak()
{
    // The toggle flips the engine's stored value rather than a local flag, so PEAK stays in step
    // with a setting changed elsewhere.
    const auto on = ! engine.peakHold.load();
    engine.peakHold.store (on);
    TavrinLookAndFeel::showState (peakButton, kPeakLabel, on);
}

void SpectrumControls::_toggleFreeze()
{
    const auto wasActive = freezeActive;
    freezeActive = ! freezeActive;
    // Request 1 asks the view to freeze its current curve and 2 to clear it. SpectrumView's timer
    // takes and resets the request, so a second click before its next tick replaces the first.
    engine.freezeRequest.store (wasActive ? 2 : 1);

    // CLEAR while a curve is frozen, as the primary style; FREEZE otherwise.
    const auto& label = freezeActive ? kClearLabel : kFreezeLabel;
    freezeButton.setButtonText (label);
    TavrinLookAndFeel::showState (freezeButton, label, freezeActive);
}

void SpectrumControls::resized()
{
    const auto W = getWidth();
    const auto H = getHeight();
    // Chips sit kChipTop below the top and are kChipVerticalInset shorter than the strip: a
    // 40-pixel strip gives 20-pixel chips at y 10, and a strip under 20 pixels gives zero-height
    // ones.
    const auto controlHeight = juce::jmax (H - kChipVerticalInset, 0);

    // Left to right from kStartX, each piece as wide as it asks, never wider than what is left:
    // a narrow strip gets zero-width pieces at its right end rather than overlapping ones.
    const auto startX = juce::jmin (W, kStartX);
    auto row = juce::Rectangle<int> (startX, 0, W - startX, H);
    const auto take = [&row] (int wanted) { return row.removeFromLeft (wanted); };

    const auto labelFont = TavrinLookAndFeel::getMonoFont (kLabelFontHeight);
    const auto chipFont = TavrinLookAndFeel::getMonoFont (kChipFontHeight);

    for (auto* group : groups)
    {
        // A label is its text's width rounded up plus kLabelPad. A chip is its text's width, at
        // least kMinChipTextWidth, plus kChipPad, so a "0" chip is still 30 pixels wide.
        group->labelBounds = take ((int) std::ceil (labelFont.getStringWidthFloat (group->label)) + kLabelPad);

        for (auto* chip : group->chips)
        {
            const auto textWidth = (int) std::ceil (chipFont.getStringWidthFloat (chip->getButtonText()));
            const auto span = take (juce::jmax (textWidth, kMinChipTextWidth) + kChipPad);
            chip->setBounds (span.getX(), kChipTop, span.getWidth(), controlHeight);
            take (kChipGap);
        }

        take (kGroupGap);
    }

    const auto peakSpan = take (kPeakWidth);
    peakButton.setBounds (peakSpan.getX(), kChipTop, peakSpan.getWidth(), controlHeight);
    take (kGroupGap);

    refLabelBounds = take (kRefLabelWidth);

    const auto genreSpan = take (kGenreBoxWidth);
    genreBox.setBounds (genreSpan.getX(), kChipTop, genreSpan.getWidth(), controlHeight);
    take (kGenreGap);

    const auto freezeSpan = take (kFreezeWidth);
    freezeButton.setBounds (freezeSpan.getX(), kChipTop, freezeSpan.getWidth(), controlHeight);
}

void SpectrumControls::paint (juce::Graphics& g)
{
    g.setFont (TavrinLookAndFeel::getMonoFont (kLabelFontHeight));
    g.setColour (themeMuted);

    // Draws the group labels and REF into the rectangles resized kept for them.
    for (auto* group : groups)
        g.drawText (group->label, group->labelBounds, juce::Justification::centredLeft, true);

    g.drawText ("REF", refLabelBounds, juce::Justification::centredLeft, true);
}
