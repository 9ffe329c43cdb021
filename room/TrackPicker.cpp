/*
 * Shows the picker's tracks in a searchable list when there are too many for JUCE's own menu. The
 * List copies each item's id and text from the combo box's root menu. It keeps `shown` as indexes
 * into those copies for the entries that match the filter, and turns a chosen row back into an id
 * that it sets on the owner. _openList adds the List to the top-level component, places it, makes
 * it modal and focuses the filter. closeList takes it down again, but deletes it only after the
 * current event.
 */
#include "room/TrackPicker.h"

#include "theme/TavrinLookAndFeel.h"

namespace
{
constexpr int kPadding = 4;
constexpr float kRowFontHeight = 13.0f;
} // namespace

//==============================================================================
TrackPicker::List::List (TrackPicker& ownerToUse)
    : owner (ownerToUse)
{
    // It fills its bounds: a repaint inside it (the caret, a row) never reaches the Room below.
    setOpaque (true);

    filter.setFont (TavrinLookAndFeel::getUIFont (kRowFontHeight));
    filter.setTextToShowWhenEmpty ("Type to filter the tracks...", themeMuted);
    // Each edit to the filter narrows the rows at once.
    filter.onTextChange = [this] { setFilter (filter.getText()); };
    // Return with no selected row picks row 0, the first entry shown. pick ignores it when no
    // entry is shown.
    filter.onReturnKey = [this] { pick (juce::jmax (0, rows.getSelectedRow())); };
    filter.onEscapeKey = [this] { owner.closeList(); };

    rows.setModel (this);
    rows.setRowHeight (kRowHeight);
    rows.setColour (juce::ListBox::backgroundColourId, themePopup);

    addAndMakeVisible (filter);
    addAndMakeVisible (rows);
    refresh();
}

void TrackPicker::List::resized()
{
    auto area = getLocalBounds().reduced (kPadding);
    filter.setBounds (area.removeFromTop (kFilterHeight));
    area.removeFromTop (kPadding);
    rows.setBounds (area);
}

void TrackPicker::List::paint (juce::Graphics& g)
{
    g.fillAll (themePopup);
    g.setColour (themeLineStrong);
    g.drawRect (getLocalBounds());
}

void TrackPicker::List::inputAttemptWhenModal()
{
    // A click anywhere outside the modal list closes it without picking.
    owner.closeList();
}

bool TrackPicker::List::keyPressed (const juce::KeyPress& key)
{
    // Escape is caught here when the key reaches the list itself rather than the filter. Any other
    // key returns false and goes on.
    if (key == juce::KeyPress::escapeKey)
    {
        owner.closeList();
        return true;
    }

    return false;
}

void TrackPicker::List::refresh()
{
    itemIds.clear();
    itemTexts.clear();

    // Straight through the menu: the combo box's own getItemText walks it from the start each time.
    for (juce::PopupMenu::MenuItemIterator it (*owner.getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();

        // Entries with an id of 0 are left out, so every row maps to an id that setSelectedId can
        // take.
        if (item.itemID != 0)
        {
            itemIds.push_back (item.itemID);
            itemTexts.push_back (item.text);
        }
    }

    // The current filter text is applied again, so a change to the items keeps what the user
    // typed.
    _applyFilter();
}

void TrackPicker::List::setFilter (const juce::String& text)
{
    filterText = text.trim();
    _applyFilter();
}

juce::String TrackPicker::List::getShownText (int row) const
{
    // A row out of range gives an empty string.
    return juce::isPositiveAndBelow (row, getNumShown()) ? itemTexts[(size_t) shown[(size_t) row]] : juce::String();
}

void TrackPicker::List::pick (int row)
{
    if (! juce::isPositiveAndBelow (row, getNumShown()))
        return;

    owner.setSelectedId (itemIds[(size_t) shown[(size_t) row]]);
    owner.closeList();
}

void TrackPicker::List::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (selected)
        g.fillAll (themePopupHighlight);

    g.setColour (selected ? themeTextBright : themeText);
    g.setFont (TavrinLookAndFeel::getUIFont (kRowFontHeight));
    // The text is inset 8 px on each side, hence the width minus 16.
    g.drawText (getShownText (row), 8, 0, width - 16, height, juce::Justification::centredLeft, true);
}

void TrackPicker::List::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    pick (row);
}

void TrackPicker::List::returnKeyPressed (int lastRowSelected)
{
    pick (lastRowSelected);
}

void TrackPicker::List::_applyFilter()
{
    shown.clear();
    shown.reserve (itemTexts.size());

    // For example, with the items "Bass", "Drums", "Bass FX" and the filter "bass", shown becomes
    // {0, 2}.
    for (size_t i = 0; i < itemTexts.size(); ++i)
        if (filterText.isEmpty() || itemTexts[i].containsIgnoreCase (filterText))
            shown.push_back ((int) i);

    rows.updateContent();

    // The picked track stays marked, and in view, while it is among the rows shown.
    const auto selectedId = owner.getSelectedId();
    auto selectedRow = -1;

    // An id of 0 means nothing is selected, so the search is skipped and every row is deselected.
    for (size_t row = 0; row < shown.size() && selectedId != 0; ++row)
    {
        if (itemIds[(size_t) shown[row]] == selectedId)
        {
            selectedRow = (int) row;
            break;
        }
    }

    if (selectedRow >= 0)
    {
        // The row is selected without JUCE's own scroll, and then scrolled into view explicitly.
        rows.selectRow (selectedRow, true, true);
        rows.scrollToEnsureRowIsOnscreen (selectedRow);
    }
    else
    {
        rows.deselectAllRows();
    }

    rows.repaint();
}

//==============================================================================
TrackPicker::TrackPicker() = default;

TrackPicker::~TrackPicker()
{
    // A list that is still open leaves the modal state before the unique_ptr deletes it.
    if (list != nullptr)
        list->exitModalState (0);
}

void TrackPicker::showPopup()
{
    // Up to 100 items use JUCE's menu; 101 or more open the list.
    if (getNumItems() <= kMaxMenuItems)
        juce::ComboBox::showPopup();
    else
        _openList();
}

void TrackPicker::itemsChanged()
{
    if (auto* open = getOpenList())
        open->refresh();
}

void TrackPicker::_openList()
{
    // Only a visible list counts as open, because closeList hides the list before it releases it.
    if (getOpenList() != nullptr)
        return;

    auto* top = getTopLevelComponent();

    // A picker with no parent is its own top-level component and has nowhere to put the list.
    if (top == this)
        return;

    list = std::make_unique<List> (*this);

    // Below the picker where there is room, else above it; never wider than the window.
    const auto area = top->getLocalArea (this, getLocalBounds());
    // For example, a picker 200 px wide in a window 300 px wide gives min(max(200, 320), 300) =
    // 300.
    const auto width = juce::jmin (juce::jmax (area.getWidth(), kListWidth), top->getWidth());
    // With the constants, the height is 12 + 28 + 14 × 22 = 348 px.
    const auto height = 3 * kPadding + kFilterHeight + kVisibleRows * kRowHeight;
    const auto x = juce::jlimit (0, juce::jmax (0, top->getWidth() - width), area.getX());
    auto y = area.getBottom() + 2;

    // If the list does not fit 2 px below the picker, it goes 2 px above. Failing that, it sits
    // against the window's bottom edge, clamped to 0.
    if (y + height > top->getHeight())
        y = area.getY() - height - 2 >= 0 ? area.getY() - height - 2 : juce::jmax (0, top->getHeight() - height);

    top->addAndMakeVisible (*list);
    list->setBounds (x, y, width, height);
    list->enterModalState (true);
    // The filter takes the focus after the modal state begins, so typing goes straight into it.
    list->filter.grabKeyboardFocus();
}

void TrackPicker::closeList()
{
    if (getOpenList() == nullptr)
        return;

    list->exitModalState (0);
    list->setVisible (false);

    if (auto* parent = list->getParentComponent())
        parent->removeChildComponent (list.get());

    hidePopup();

    // Closing may come from inside the list's own click or key handler: it goes once that is over.
    std::shared_ptr<List> closing (list.release());
    // The lambda holds the only owner of the list, so the list is deleted when the queued call has
    // run.
    juce::MessageManager::callAsync ([closing] {});
}
