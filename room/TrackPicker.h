#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** The Room's track picker: a combo box whose items are the session's tracks.

    Up to kMaxMenuItems tracks it opens JUCE's menu. JUCE's menu makes a component for every item
    and checks them all on every tick while it is open, which a session of tens of thousands of
    tracks turns into seconds to open and a core kept busy; such a session opens a list instead:
    a filter field above a list that has components only for the rows in view. Typing narrows the
    list to the entries that contain the text (case ignored); a click on a row, or Return, picks a
    track; Escape or a click elsewhere closes it.
*/
class TrackPicker : public juce::ComboBox
{
public:
    static constexpr int kMaxMenuItems = 100;
    static constexpr int kRowHeight = 22;
    static constexpr int kVisibleRows = 14;
    static constexpr int kFilterHeight = 28;
    static constexpr int kListWidth = 320;

    /** The list a large session opens. */
    class List : public juce::Component,
                 private juce::ListBoxModel
    {
    public:
        explicit List (TrackPicker& owner);

        void resized() override;
        void paint (juce::Graphics&) override;
        void inputAttemptWhenModal() override;
        bool keyPressed (const juce::KeyPress&) override;

        /** Reads the picker's items again and filters them. */
        void refresh();

        /** Shows only the entries that contain the text (all of them when it is empty). */
        void setFilter (const juce::String& text);

        /** The entries shown, in the picker's order. */
        int getNumShown() const noexcept { return (int) shown.size(); }
        juce::String getShownText (int row) const;

        /** Picks the entry of a row, as a click on it does, and closes the list. */
        void pick (int row);

        juce::TextEditor filter;
        juce::ListBox rows;

    private:
        int getNumRows() override { return getNumShown(); }
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent&) override;
        void returnKeyPressed (int lastRowSelected) override;

        void _applyFilter();

        TrackPicker& owner;
        std::vector<int> itemIds;
        std::vector<juce::String> itemTexts;
        std::vector<int> shown;      // indexes into the two above
        juce::String filterText;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (List)
    };

    TrackPicker();
    ~TrackPicker() override;

    /** JUCE's menu for a small session, the list for a large one. */
    void showPopup() override;

    /** To be called after the items changed: an open list shows the new ones. */
    void itemsChanged();

    /** The open list, or null. */
    List* getOpenList() const noexcept { return list != nullptr && list->isVisible() ? list.get() : nullptr; }

    /** Closes the list (it goes once the current event is over). */
    void closeList();

private:
    void _openList();

    std::unique_ptr<List> list;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackPicker)
};
