#pragma once

#include "bridge/BridgeProtocol.h"
#include "room/model/RoomSessionMessage.h"
#include "support/RoomStoreFixtures.h"
#include "room/RoomView.h"
#include "support/RenderSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kelvra::test
{

static constexpr int kViewWidth = 1080;
static constexpr int kViewHeight = 436;   // the editor's content area at 1080 x 605

/** The demo session of docs/room-demo-session.json: nine tracks, eight measured, collisions. */
inline juce::var demoSessionJson()
{
    const auto file = juce::File (KELVRA_TEST_SOURCE_DIR).getParentDirectory().getChildFile ("docs/room-demo-session.json");
    juce::var json;
    tavrin::bridge::parseJson (file.loadFileAsString(), json);
    return json;
}

inline void loadDemoSession (tavrin::RoomTrackStore& store)
{
    tavrin::loadMeasuredSession (demoSessionJson(), store, juce::Time::currentTimeMillis());
}

inline juce::MouseWheelDetails wheel (float deltaY)
{
    juce::MouseWheelDetails d;
    d.deltaX = 0.0f;
    d.deltaY = deltaY;
    d.isReversed = false;
    d.isSmooth = false;
    d.isInertial = false;
    return d;
}

/** The texts the view's last paint drew that equal (or, with partial, contain) a string. */
inline std::vector<RoomView::DrawnText> textsOf (const RoomView& view, const juce::String& text, bool partial = false)
{
    std::vector<RoomView::DrawnText> found;
    for (const auto& t : view.getDrawnTexts())
        if (partial ? t.text.contains (text) : t.text == text)
            found.push_back (t);
    return found;
}

} // namespace kelvra::test
