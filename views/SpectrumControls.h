#pragma once

#include "theme/TavrinLookAndFeel.h"
#include "engines/FftVisualizer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The Spectrum tab's control strip: the RES, SPEED, SMOOTH, SLOPE and RANGE chip groups, the
    PEAK toggle, the REF genre selector and FREEZE/CLEAR. Every control writes one engine
    setting; the view picks it up on its next frame.

    A chip or toggle shows its state by its name: the bare label is selected (primary style),
    "sec_" + label is not (secondary style).
*/
class SpectrumControls : public juce::Component
{
public:
    /** The chips' look: mono text on the theme's primary or secondary button. */
    class ChipLookAndFeel : public TavrinLookAndFeel
    {
    public:
        void drawButtonText (juce::Graphics&, juce::TextButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    struct Group
    {
        juce::String label;
        juce::OwnedArray<juce::TextButton> chips;
        std::function<void (int)> onSelect;
        int selected = 0;
        juce::Rectangle<int> labelBounds;
    };

    explicit SpectrumControls (tavrin::FftVisualizer& engine);
    ~SpectrumControls() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Read access for the editor's own checks and for tests. */
    const juce::OwnedArray<Group>& getGroups() const noexcept { return groups; }
    juce::TextButton& getPeakButton() noexcept { return peakButton; }
    juce::ComboBox& getGenreBox() noexcept { return genreBox; }
    juce::TextButton& getFreezeButton() noexcept { return freezeButton; }
    juce::Rectangle<int> getRefLabelBounds() const noexcept { return refLabelBounds; }

    /** The index of the option nearest to value; ties go to the lower index. */
    static int nearestOption (const float* options, int numOptions, float value) noexcept;

private:
    void _addGroup (const juce::String& label, const juce::StringArray& options, int selectedIndex,
                    std::function<void (int)> onSelect);
    void _selectChip (Group& group, int index);
    void _togglePeak();
    void _toggleFreeze();

    tavrin::FftVisualizer& engine;
    ChipLookAndFeel chipLookAndFeel;
    juce::OwnedArray<Group> groups;
    juce::TextButton peakButton { "PEAK" };
    juce::ComboBox genreBox;
    juce::TextButton freezeButton { "FREEZE" };
    bool freezeActive = false;
    juce::Rectangle<int> refLabelBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumControls)
};
