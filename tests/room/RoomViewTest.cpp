// The Room drawn headlessly into images at a fixed size, and answering the mouse.

#include "editor/ScopeEditor.h"
#include "room/RoomViewFixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace kelvra::test;

// kEnDash, kDot and kTimes are the separators the view puts between parts of its texts, built from
// UTF-8 bytes, so expected strings below can be assembled from them and compared character for
// character with what the view drew.
const juce::String kEnDash = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93"));
const juce::String kDot = juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
const juce::String kTimes = juce::String (juce::CharPointer_UTF8 (" \xc3\x97 "));

/** A view over a store, with every link it would open recorded instead of opened. */
struct ViewRig
{
    // Replaces the view's openLink so a click that would open a URL only appends the URL's text,
    // parameters included, to opened; tests count opened to learn whether a click reached the
    // button.
    ViewRig() { view.openLink = [this] (const juce::URL& url) { opened.add (url.toString (true)); }; }

    // Renders at the editor's content size unless told otherwise; the tests read drawn texts, node
    // hits, labels and button bounds only after a call to this.
    juce::Image paint (int width = kViewWidth, int height = kViewHeight) { return render (view, width, height); }

    // Declared before view so it is built first and destroyed last; the view is constructed over
    // it and must not outlive it.
    tavrin::RoomTrackStore store;
    RoomView view { store };
    juce::StringArray opened;
};

// Forwards to the shared fixture so tests can call reading unqualified; unless given, a reading is
// stereo with correlation 1 and balance 0.
tavrin::RoomMeasurement reading (float level, float centroid, float low, float high, bool stereo = true, float corr = 1.0f,
                                 float balance = 0.0f)
{
    return kelvra::test::reading (level, centroid, low, high, stereo, corr, balance);
}

//==============================================================================
TEST (RoomView, EmptySessionShowsTheMessageAndLeavesNothingClickable)
{
    ViewRig rig;
    // The demo session has a collision, so the first paint lays out the diagnose button and a
    // click at its centre opens one link: the maker page followed by the collision query.
    loadDemoSession (rig.store);
    rig.paint();

    ASSERT_FALSE (rig.view.ctaBounds.isEmpty());
    const auto oldButton = rig.view.ctaBounds.getCentre();
    rig.view.mouseDown (mouseAt (rig.view, oldButton));
    ASSERT_EQ (rig.opened.size(), 1);
    EXPECT_EQ (rig.opened[0], juce::String (kelvra::kMakerWebPage) + RoomView::kRoomCollisionQuery);

    // The session goes away: the next paint shows only the message, and the button is gone.
    rig.store.applySession ({});
    // applySession with an empty state removes every track; this paint must replace the earlier
    // scene rather than keep any of it.
    const auto image = rig.paint();

    // Exactly one text is drawn: the empty-session message, filling the whole scene bounds, in the
    // muted theme colour.
    ASSERT_EQ (rig.view.getDrawnTexts().size(), 1u);
    const auto& message = rig.view.getDrawnTexts()[0];
    EXPECT_EQ (message.text, RoomView::kEmptySessionText);
    EXPECT_EQ (message.bounds, rig.view.getSceneBounds());
    EXPECT_EQ (message.colour, themeMuted);

    // The panel takes kPanelShare of the width, capped at kMaxPanelWidth, and the scene the rest;
    // sceneW + 40 is therefore 40 pixels inside where the panel would be.
    const auto panelW = std::min (RoomView::kPanelShare * kViewWidth, RoomView::kMaxPanelWidth);
    const auto sceneW = (int) (kViewWidth - panelW);
    // Both the panel area and the spot where the button was show only the plain background colour,
    // so neither panel nor button is drawn for an empty session.
    EXPECT_EQ (image.getPixelAt (sceneW + 40, 200), juce::Colour (0xff1a1a1fu));
    EXPECT_EQ (image.getPixelAt ((int) oldButton.x, (int) oldButton.y), juce::Colour (0xff1a1a1fu));

    // The message is drawn: light pixels around the middle of the scene, nowhere at its edge.
    const auto textArea = juce::Rectangle<int> (0, kViewHeight / 2 - 10, sceneW, 20);
    // More than 50 bright pixels in a 20-pixel band across the vertical middle of the scene, and
    // none in its top 40 rows, shows the message is centred and nothing else is painted.
    EXPECT_GT (countPixels (image, textArea, [] (juce::Colour c) { return c.getBrightness() > 0.3f; }), 50);
    EXPECT_EQ (countPixels (image, { 0, 0, sceneW, 40 }, [] (juce::Colour c) { return c.getBrightness() > 0.3f; }), 0);

    // The paint cleared the button bounds and the node hits, so a second click at the old button
    // centre opens nothing and opened stays at one.
    EXPECT_TRUE (rig.view.ctaBounds.isEmpty());
    EXPECT_TRUE (rig.view.nodeHits.empty());
    rig.view.mouseDown (mouseAt (rig.view, oldButton));
    EXPECT_EQ (rig.opened.size(), 1);
}

TEST (RoomView, UnmeasuredTracksShowTheEmptyRoomAndAreListedAsUnmeasured)
{
    ViewRig rig;
    // Five tracks with no measurements; the third has an empty name and must be shown as "Track
    // 3".
    rig.store.applySession (session ({ liveTrack (1, 0, "KICK", 0xff0000), liveTrack (2, 1, "BASS", 0x00ff00),
                                       liveTrack (3, 2, "", 0x0000ff), liveTrack (4, 3, "PAD"), liveTrack (5, 4, "HATS") }));
    const auto image = rig.paint();

    // Each unmeasured track is listed with the marker, and the header counts all five tracks.
    EXPECT_EQ (textsOf (rig.view, "- unmeasured -").size(), 5u);
    EXPECT_EQ (textsOf (rig.view, "SESSION - 5 TRACKS").size(), 1u);
    EXPECT_EQ (textsOf (rig.view, "Track 3").size(), 1u);

    // Every axis and scale label is drawn once even when the room holds no nodes.
    for (const char* axis : { "BACK - QUIETER", "FREQUENCY", "VOLUME", "FRONT - LOUDER - MONITOR LINE", "50 Hz", "2.5k Hz",
                              "20k Hz", "0 dB", "-60 dB", "L", "50L", "C", "50R", "R", "STUDIO - reference scenography" })
        EXPECT_EQ (textsOf (rig.view, axis).size(), 1u) << axis;

    // With nothing measured there is no masking section, no placed label, no node to hover and no
    // button.
    EXPECT_TRUE (textsOf (rig.view, "LIKELY MASKING").empty());
    EXPECT_TRUE (rig.view.getPlacedLabels().empty());
    EXPECT_TRUE (rig.view.nodeHits.empty());
    EXPECT_TRUE (rig.view.ctaBounds.isEmpty());

    // The floor is drawn: the monitor line glows at the front of the room.
    const auto scene = rig.view.getSceneBounds().toNearestInt();
    // More than 200 strongly green, weakly red pixels inside the scene stand for the glowing
    // monitor line at the front of the floor.
    EXPECT_GT (countPixels (image, scene, [] (juce::Colour c) { return c.getGreen() > 180 && c.getRed() < 80; }), 200);
}

//==============================================================================
struct LabelCase
{
    const char* label;
    // Room preset index; the cases below use 0 to 3, and the dumped image is named by it.
    int preset;
    // yaw is in radians, ±1.047198 being the limit a drag reaches; pitch is in the units of the
    // drag tests, 4 to 42 with 16 the default; nodeSize scales the node hulls.
    float yaw, pitch, nodeSize;
    int width, height;
};

class RoomViewLabelCases : public ::testing::TestWithParam<LabelCase>
{
};

// Sixteen measured tracks under each camera must leave every label inside the scene, no longer
// than kMaxLabelChars, and clear of every other label.
TEST_P (RoomViewLabelCases, LabelsNeverOverlapAndNeverLeaveTheScene)
{
    const auto& c = GetParam();
    ViewRig rig;
    loadTracks (rig.store, sixteenTracks());
    rig.view.roomPreset = c.preset;
    rig.view.yaw = c.yaw;
    rig.view.pitch = c.pitch;
    rig.view.nodeSize = c.nodeSize;
    // The picture is handed to dumpImage under a name holding the preset, so each case's result
    // can be looked at.
    dumpImage (rig.paint (c.width, c.height), juce::String ("room-labels-") + juce::String (c.preset));

    const auto& labels = rig.view.getPlacedLabels();
    const auto scene = rig.view.getSceneBounds();
    EXPECT_FALSE (labels.empty()) << c.label;
    // Every one of the sixteen tracks gets a hit area whatever the camera and window size.
    EXPECT_EQ (rig.view.nodeHits.size(), 16u) << c.label;

    // Checks each pair once: j starts after i, so n labels give n(n-1)/2 intersection tests.
    for (size_t i = 0; i < labels.size(); ++i)
    {
        EXPECT_TRUE (scene.contains (labels[i].bounds)) << c.label << ": " << labels[i].text;
        EXPECT_LE (labels[i].text.length(), RoomView::kMaxLabelChars) << c.label;

        for (size_t j = i + 1; j < labels.size(); ++j)
            EXPECT_FALSE (labels[i].bounds.intersects (labels[j].bounds)) << c.label << ": " << labels[i].text << " / " << labels[j].text;
    }

    // The long name is cut to kMaxLabelChars - 1 characters and an ellipsis.
    for (const auto& l : labels)
    {
        // Reads as an implication: a label of a track whose name starts with "VOX BACKING" must
        // end with the ellipsis.
        EXPECT_TRUE (! l.track->name.startsWith ("VOX BACKING") || l.text.endsWith (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"))))
            << c.label;
    }
}

// The five cameras cover each preset, both yaw limits, a flat and a steep pitch, small and large
// nodes, and a small and a large window.
INSTANTIATE_TEST_SUITE_P (
    Cameras, RoomViewLabelCases,
    ::testing::Values (LabelCase { "studio, default camera", 0, 0.0f, 16.0f, 62.0f, 1080, 436 },
                       LabelCase { "club, turned left, flat", 1, -1.047198f, 4.0f, 100.0f, 1080, 436 },
                       LabelCase { "booth, turned right, steep", 2, 1.047198f, 42.0f, 20.0f, 1080, 436 },
                       LabelCase { "void, default camera, small window", 3, 0.0f, 16.0f, 62.0f, 560, 260 },
                       LabelCase { "club, large window", 1, 0.4f, 30.0f, 80.0f, 2560, 1400 }));

TEST (RoomView, LongNamesAreCutInLabelsAndKeptWholeInTheCard)
{
    ViewRig rig;
    loadTracks (rig.store, { { 1, 0, "VOX BACKING A VERY LONG NAME", 0x8080ff, 0.0f, reading (-10.0f, 1000.0f, 300.0f, 3000.0f) } });
    rig.paint();

    ASSERT_EQ (rig.view.getPlacedLabels().size(), 1u);
    // "VOX BACKING A VER" is 17 characters; with the ellipsis the label is 18, so this case pins
    // kMaxLabelChars at 18.
    EXPECT_EQ (rig.view.getPlacedLabels()[0].text, juce::String ("VOX BACKING A VER") + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6")));

    // Hovering the node's centre and painting again builds the card, whose title keeps all 28
    // characters of the name.
    rig.view.mouseMove (mouseAt (rig.view, rig.view.nodeHits[0].centre));
    rig.paint();
    ASSERT_TRUE (rig.view.getHoverCard().has_value());
    EXPECT_EQ (rig.view.getHoverCard()->title, "VOX BACKING A VERY LONG NAME");
}

//==============================================================================
TEST (RoomView, HoverShowsTheCardOfTheSmallerOfTwoOverlappingNodes)
{
    ViewRig rig;
    // Same place, level and centre; the wide one spans most of the room and the spectrum.
    loadTracks (rig.store, { { 1, 0, "WIDE", 0x3060ff, 0.0f, reading (-12.0f, 1000.0f, 100.0f, 10000.0f, true, 0.05f, 0.0f) },
                             { 2, 1, "NARROW", 0xff6030, 0.0f, reading (-12.0f, 1000.0f, 800.0f, 1260.0f, true, 1.0f, 0.0f) } });
    rig.paint();

    ASSERT_EQ (rig.view.nodeHits.size(), 2u);
    const RoomView::NodeHit* narrow = nullptr;
    const RoomView::NodeHit* wide = nullptr;
    for (const auto& hit : rig.view.nodeHits)
        (hit.track->name == "NARROW" ? narrow : wide) = &hit;
    ASSERT_TRUE (narrow != nullptr && wide != nullptr);
    // Compares half-width times half-height, which is proportional to each ellipse's area.
    ASSERT_LT (narrow->halfSize.x * narrow->halfSize.y, wide->halfSize.x * wide->halfSize.y);

    const auto p = narrow->centre;
    const auto inside = [p] (const RoomView::NodeHit& h)
    {
        // Normalises the offset by each half size: the point lies in the ellipse when the squared
        // sum is at most 1, for example dx = 0.6, dy = 0.8 gives exactly 1.
        const auto dx = (p.x - h.centre.x) / h.halfSize.x, dy = (p.y - h.centre.y) / h.halfSize.y;
        return dx * dx + dy * dy <= 1.0f;
    };
    // The pointer sits inside both hulls, so the view has to choose, and it must choose the
    // smaller.
    ASSERT_TRUE (inside (*narrow) && inside (*wide));

    rig.view.mouseMove (mouseAt (rig.view, p));
    const auto image = rig.paint();

    const auto& card = rig.view.getHoverCard();
    ASSERT_TRUE (card.has_value());
    EXPECT_EQ (card->track->name, "NARROW");
    EXPECT_EQ (card->title, "NARROW");
    // Level with one decimal, then the band through formatFrequency, 800 staying "800" and 1260
    // becoming "1.3k", then the centroid 1000 as "1k".
    EXPECT_EQ (card->volumeLine, "VOLUME -12.0 dBFS" + kDot + "800" + kEnDash + "1.3k Hz (centre 1k Hz)");
    // Correlation 1 with balance 0 and the knob at 0 reads WIDTH 0%, PHASE 1.00, sitting and knob
    // both at C.
    EXPECT_EQ (card->stereoLine, "WIDTH 0%" + kDot + "PHASE 1.00" + kDot + "SITS C (knob C)");
    // A card with a title and two lines is 54 pixels tall, and its top-left corner stays inside
    // the scene.
    EXPECT_EQ (card->bounds.getHeight(), 54.0f);
    EXPECT_TRUE (rig.view.getSceneBounds().contains (card->bounds.getTopLeft()));

    // The card's box is drawn over the scene, in the panel colour.
    const auto inCard = card->bounds.reduced (3.0f).getTopLeft().toInt();
    // A pixel 3 pixels in from the card's corner lies within 6 of the panel colour, so the box is
    // painted over the scene.
    EXPECT_TRUE (nearColour (image.getPixelAt (inCard.x, inCard.y), juce::Colour (0xff141418u), 6));

    // Leaving the view hides it.
    rig.view.mouseExit (mouseAt (rig.view, p));
    rig.paint();
    EXPECT_FALSE (rig.view.getHoverCard().has_value());
}

struct CardCase
{
    const char* label;
    tavrin::RoomMeasurement m;
    // The track's pan knob; -1 reads "knob 100L" and 0 reads "knob C".
    float pan;
    juce::String stereoLine;
    // The colour the stereo line must be drawn in.
    juce::Colour colour;
};

class RoomViewCardCases : public ::testing::TestWithParam<CardCase>
{
};

TEST_P (RoomViewCardCases, StereoLineOfTheCard)
{
    const auto& c = GetParam();
    ViewRig rig;
    loadTracks (rig.store, { { 1, 0, "TRACK", 0x808080, c.pan, c.m } });
    rig.paint();
    ASSERT_EQ (rig.view.nodeHits.size(), 1u) << c.label;

    rig.view.mouseMove (mouseAt (rig.view, rig.view.nodeHits[0].centre));
    rig.paint();
    ASSERT_TRUE (rig.view.getHoverCard().has_value()) << c.label;
    EXPECT_EQ (rig.view.getHoverCard()->stereoLine, c.stereoLine) << c.label;
    // The card's stereo line also appears among the drawn texts; the first match must carry the
    // expected colour.
    EXPECT_EQ (textsOf (rig.view, c.stereoLine).at (0).colour, c.colour) << c.label;
}

INSTANTIATE_TEST_SUITE_P (
    Cards, RoomViewCardCases,
    ::testing::Values (CardCase { "sits left, knob centre", reading (-10, 500, 200, 900, true, 0.6f, -0.3f), 0.0f,
                                  "WIDTH 50%" + kDot + "PHASE 0.60" + kDot + "SITS 30L (knob C)", themeMuted },
                       CardCase { "cancels in mono", reading (-10, 500, 200, 900, true, -0.4f, 0.25f), -1.0f,
                                  "WIDTH 100%" + kDot + "PHASE -0.40" + kDot + "SITS 25R (knob 100L)" + kDot + "MONO RISK",
                                  juce::Colour (0xffef4444u) },
                       CardCase { "no stereo reading", reading (-10, 500, 200, 900, false), 0.5f, "no stereo reading", themeMuted }));

//==============================================================================
TEST (RoomView, TheWheelScrollsOnlyOverThePanelAndIsClampedAtPaint)
{
    ViewRig rig;
    std::vector<tavrin::RoomState::Track> tracks;
    // Thirty unmeasured tracks give more rows than the list can show.
    for (int i = 0; i < 30; ++i)
        tracks.push_back (liveTrack (100 + i, i, "TRACK " + juce::String (i + 1)));
    rig.store.applySession (session (tracks));
    rig.paint();

    const auto list = rig.view.getListBounds();
    // The largest scroll that still keeps rows under the list top: all rows' height minus the
    // visible height, asserted above 200 pixels.
    const auto maxScroll = 30.0f * RoomView::kRowHeight - list.getHeight();
    ASSERT_GT (maxScroll, 200.0f);
    EXPECT_EQ (textsOf (rig.view, "TRACK 1").size(), 1u);

    // Over the scene: nothing.
    rig.view.mouseWheelMove (mouseAt (rig.view, { 200.0f, 200.0f }), wheel (-1.0f));
    // A wheel over the scene leaves panelScroll at 0.
    EXPECT_EQ (rig.view.panelScroll, 0.0f);

    // Over the panel: kWheelStep (120) pixels per step; rows 1 to 5 scroll away.
    const auto overPanel = list.getCentre();
    // A deltaY of -1 scrolls down by kWheelStep; the following paint keeps a value already in
    // range unchanged.
    rig.view.mouseWheelMove (mouseAt (rig.view, overPanel), wheel (-1.0f));
    EXPECT_EQ (rig.view.panelScroll, RoomView::kWheelStep);
    rig.paint();
    EXPECT_EQ (rig.view.panelScroll, RoomView::kWheelStep);
    EXPECT_TRUE (textsOf (rig.view, "TRACK 5").empty());
    EXPECT_EQ (textsOf (rig.view, "TRACK 6").size(), 1u);

    // Past the end: clamped when painted, so the last row ends at the list's bottom.
    for (int i = 0; i < 20; ++i)
        rig.view.mouseWheelMove (mouseAt (rig.view, overPanel), wheel (-1.0f));
    rig.paint();
    EXPECT_FLOAT_EQ (rig.view.panelScroll, maxScroll);
    const auto last = textsOf (rig.view, "TRACK 30");
    ASSERT_EQ (last.size(), 1u);
    // At maxScroll the last row's bottom edge meets the list's bottom edge exactly.
    EXPECT_FLOAT_EQ (last[0].bounds.getBottom(), list.getBottom());

    // Back past the start.
    for (int i = 0; i < 20; ++i)
        rig.view.mouseWheelMove (mouseAt (rig.view, overPanel), wheel (1.0f));
    rig.paint();
    EXPECT_EQ (rig.view.panelScroll, 0.0f);
}

//==============================================================================
struct DragCase
{
    const char* label;
    // The drag's offset from its start in pixels, then the yaw and pitch expected after it.
    float dx, dy;
    float yaw, pitch;
};

class RoomViewDragCases : public ::testing::TestWithParam<DragCase>
{
};

TEST_P (RoomViewDragCases, DraggingTurnsTheCameraWithinItsLimits)
{
    const auto& c = GetParam();
    ViewRig rig;
    loadDemoSession (rig.store);
    rig.paint();

    const juce::Point<float> start { 300.0f, 200.0f };
    rig.view.mouseMove (mouseAt (rig.view, start));
    rig.view.mouseDown (mouseAt (rig.view, start));
    // Traced from the cases: each pixel right adds 0.007 rad of yaw (100 px gives 0.7) and each
    // pixel up adds 0.14 to pitch (100 px from 16 gives 30); yaw stops at ±1.047198 and pitch at 4
    // and 42.
    rig.view.mouseDrag (mouseAt (rig.view, start + juce::Point<float> (c.dx, c.dy)));

    EXPECT_NEAR (rig.view.yaw, c.yaw, 1.0e-5f) << c.label;
    EXPECT_NEAR (rig.view.pitch, c.pitch, 1.0e-4f) << c.label;
    // A drag drops the hover position to (-1, -1), the value the view uses for no pointer.
    EXPECT_EQ (rig.view.hoverPos, juce::Point<float> (-1.0f, -1.0f)) << c.label;

    // A double click returns the camera to its default: yaw 0, pitch 16.
    rig.view.mouseDoubleClick (mouseAt (rig.view, start, 2));
    EXPECT_EQ (rig.view.yaw, 0.0f) << c.label;
    EXPECT_EQ (rig.view.pitch, 16.0f) << c.label;
}

INSTANTIATE_TEST_SUITE_P (
    Drags, RoomViewDragCases,
    ::testing::Values (DragCase { "right", 100.0f, 0.0f, 0.7f, 16.0f },
                       DragCase { "far right", 1000.0f, 0.0f, 1.047198f, 16.0f },
                       DragCase { "far left", -1000.0f, 0.0f, -1.047198f, 16.0f },
                       DragCase { "up", 0.0f, -100.0f, 0.0f, 30.0f },
                       DragCase { "far up", 0.0f, -1000.0f, 0.0f, 42.0f },
                       DragCase { "far down", 0.0f, 1000.0f, 0.0f, 4.0f },
                       DragCase { "diagonal", -50.0f, 50.0f, -0.35f, 9.0f }));

TEST (RoomView, ADragFromTheDiagnoseButtonStillTurnsTheCamera)
{
    ViewRig rig;
    loadDemoSession (rig.store);
    rig.paint();

    const auto button = rig.view.ctaBounds;
    ASSERT_FALSE (button.isEmpty());
    // The button spans the panel width less 28 pixels and is 28 pixels tall.
    EXPECT_EQ (button.getWidth(), rig.view.panelBounds.getWidth() - 28.0f);
    EXPECT_EQ (button.getHeight(), 28.0f);

    // Left and top edges belong to the button.
    rig.view.mouseDown (mouseAt (rig.view, button.getTopLeft()));
    EXPECT_EQ (rig.opened.size(), 1);
    // 200 pixels left would be -1.4 rad at 0.007 per pixel; it clamps at the yaw limit, and
    // dragging opens no second link.
    rig.view.mouseDrag (mouseAt (rig.view, button.getTopLeft() + juce::Point<float> (-200.0f, 0.0f)));
    EXPECT_NEAR (rig.view.yaw, -1.047198f, 1.0e-5f);
    EXPECT_EQ (rig.opened.size(), 1);

    // Right and bottom edges do not.
    rig.view.mouseDown (mouseAt (rig.view, button.getBottomRight()));
    EXPECT_EQ (rig.opened.size(), 1);

    // Hovering the button lightens it.
    const auto centre = button.getCentre().toInt() + juce::Point<int> (0, 9);
    const auto before = rig.paint().getPixelAt (centre.x - 90, centre.y);
    rig.view.mouseMove (mouseAt (rig.view, button.getCentre()));
    const auto after = rig.paint().getPixelAt (centre.x - 90, centre.y);
    EXPECT_GT (after.getBrightness(), before.getBrightness());
}

//==============================================================================
TEST (RoomView, DefaultNamesAreItalicAndCountedInTheTip)
{
    ViewRig rig;
    // The two flags after pan mark a track: the first puts "[M]" after the listed name and the
    // second "[S]", as the texts below show.
    rig.store.applySession (session ({ liveTrack (1, 0, "Vox [2024-05-01 153012]", 0xff6bff, 0.0f, false, true),
                                       liveTrack (2, 1, "KICK", 0xff0000, 0.0f, true, false) }));
    rig.paint();

    const auto vox = textsOf (rig.view, "Vox [2024-05-01 153012] [S]");
    const auto kick = textsOf (rig.view, "KICK [M]");
    ASSERT_EQ (vox.size(), 1u);
    ASSERT_EQ (kick.size(), 1u);
    // The date-stamped name counts as a default name and is drawn in italics; KICK is not.
    EXPECT_TRUE (vox[0].italic);
    EXPECT_FALSE (kick[0].italic);

    const auto tip = textsOf (rig.view, "TIP - ", true);
    ASSERT_EQ (tip.size(), 1u);
    EXPECT_TRUE (tip[0].text.startsWith ("TIP - 1 track has a default name (in italics). Name tracks by role"));
    // The tip names the count of default-named tracks and equals what tipText builds for that
    // count.
    EXPECT_EQ (tip[0].text, RoomView::tipText (1));

    // Two default names; then none, and the tip is gone.
    rig.store.applySession (session ({ liveTrack (1, 0, "Vox [2024-05-01 153012]"), liveTrack (2, 1, "2-Audio"), liveTrack (3, 2, "KICK") }));
    rig.paint();
    ASSERT_EQ (textsOf (rig.view, "TIP - ", true).size(), 1u);
    EXPECT_TRUE (textsOf (rig.view, "TIP - ", true)[0].text.startsWith ("TIP - 2 tracks have a default name"));

    // With only KICK left, no name is a default and no tip is drawn.
    rig.store.applySession (session ({ liveTrack (3, 2, "KICK") }));
    rig.paint();
    EXPECT_TRUE (textsOf (rig.view, "TIP - ", true).empty());
}

TEST (RoomView, CollisionsAreLinkedTaggedAndListed)
{
    ViewRig rig;
    loadDemoSession (rig.store);
    const auto image = rig.paint();

    EXPECT_EQ (textsOf (rig.view, "LIKELY MASKING").size(), 1u);
    // The demo session's KICK and BASS collide between 52 and 180 Hz; the band is listed once bare
    // and drawn once with its unit as the tag.
    EXPECT_EQ (textsOf (rig.view, "KICK" + kTimes + "BASS").size(), 1u);
    EXPECT_EQ (textsOf (rig.view, "52" + kEnDash + "180").size(), 1u);
    EXPECT_EQ (textsOf (rig.view, "52" + kEnDash + "180 Hz").size(), 1u);
    EXPECT_EQ (textsOf (rig.view, juce::String (juce::CharPointer_UTF8 ("Diagnose in Tavrin \xe2\x86\x92"))).size(), 1u);

    // The tag sits between the two nodes, in amber.
    const auto tag = textsOf (rig.view, "52" + kEnDash + "180 Hz")[0];
    EXPECT_EQ (tag.colour, themeAmber);
    // More than 10 pixels near amber inside the tag's bounds show it is drawn, not only recorded.
    EXPECT_GT (countPixels (image, tag.bounds.toNearestInt(), [] (juce::Colour c) { return nearColour (c, themeAmber, 40); }), 10);

    // ATMOS partly cancels in mono: its hull carries the red dashed ring.
    const RoomView::NodeHit* atmos = nullptr;
    for (const auto& hit : rig.view.nodeHits)
        if (hit.track->name == "ATMOS")
            atmos = &hit;
    ASSERT_NE (atmos, nullptr);
    // A box around ATMOS's hull with 4 pixels of margin on each side; more than 20 red pixels in
    // it stand for the dashed ring.
    const auto area = juce::Rectangle<float> (2.0f * atmos->halfSize.x + 8.0f, 2.0f * atmos->halfSize.y + 8.0f)
                          .withCentre (atmos->centre).toNearestInt();
    EXPECT_GT (countPixels (image, area, [] (juce::Colour c) { return c.getRed() > 150 && c.getGreen() < 110 && c.getBlue() < 110; }), 20);
}

//==============================================================================
TEST (RoomView, NumberFormats)
{
    struct Case
    {
        float hz;
        const char* text;
    };

    // From 1000 up the value is shown in k with one decimal and a trailing ".0" dropped: 1020
    // gives "1k", 1260 "1.3k", 19999 "20k"; below 1000 it rounds to a whole number, so 999.6 gives
    // "1000", not "1k".
    for (const auto& c : { Case { 2500.0f, "2.5k" }, Case { 10000.0f, "10k" }, Case { 250.0f, "250" }, Case { 1000.0f, "1k" },
                           Case { 1020.0f, "1k" }, Case { 1260.0f, "1.3k" }, Case { 19999.0f, "20k" }, Case { 52.4f, "52" },
                           Case { 999.6f, "1000" } })
        EXPECT_EQ (RoomView::formatFrequency (c.hz), c.text) << c.hz;

    struct AgeCase
    {
        juce::int64 at, now;
        const char* text;
    };

    // A time of 0 gives an empty text; ages are floored, 12999 ms giving "12s ago", 60000 ms "1m
    // ago" and 3600000 ms "1h ago".
    for (const auto& c : { AgeCase { 0, 5000, "" }, AgeCase { 1000, 13999, "12s ago" }, AgeCase { 1000, 60999, "59s ago" },
                           AgeCase { 1000, 61000, "1m ago" }, AgeCase { 1000, 3600999, "59m ago" }, AgeCase { 1000, 3601000, "1h ago" } })
        EXPECT_EQ (RoomView::formatAge (c.at, c.now), c.text) << c.now - c.at;

    // The side is balance times 100, rounded, with L or R: 0.004 rounds to 0 and reads C, -0.3
    // reads 30L, 1.0 reads 100R.
    EXPECT_EQ (RoomView::formatSide (0.004f), "C");
    EXPECT_EQ (RoomView::formatSide (-0.3f), "30L");
    EXPECT_EQ (RoomView::formatSide (1.0f), "100R");
}

// A repaint that changes nothing in the scene reuses the drawn scene; every change of what the
// scene shows draws it anew.
struct ChangeCase
{
    const char* label;
    // Alters the view or its store after the first paint, before the paint that must show the
    // change.
    std::function<void (ViewRig&)> change;
};

class RoomViewChangeCases : public ::testing::TestWithParam<ChangeCase>
{
};

TEST_P (RoomViewChangeCases, TheSceneFollowsEveryChange)
{
    const auto& c = GetParam();
    ViewRig rig;
    loadDemoSession (rig.store);
    const auto before = rig.paint();

    auto snapshotOf = [&rig]
    {
        juce::StringArray s;
        for (const auto& hit : rig.view.nodeHits)
            s.add (hit.track->name + " " + juce::String (hit.centre.x, 2) + " " + juce::String (hit.centre.y, 2) + " "
                   + juce::String (hit.halfSize.x, 2) + " " + juce::String (hit.halfSize.y, 2));
        for (const auto& l : rig.view.getPlacedLabels())
            s.add (l.text);
        return s.joinIntoString ("|");
    };

    const auto sceneBefore = snapshotOf();
    const auto again = rig.paint();
    // A second paint with nothing changed must lay out exactly the same hits and labels.
    EXPECT_EQ (snapshotOf(), sceneBefore) << c.label;
    EXPECT_EQ (countPixels (again, again.getBounds(), [] (juce::Colour) { return true; }),
               countPixels (before, before.getBounds(), [] (juce::Colour) { return true; }));

    c.change (rig);
    const auto after = rig.paint();
    // After the change the layout must differ.
    EXPECT_NE (snapshotOf(), sceneBefore) << c.label;

    // The picture changed as well.
    int differing = 0;
    // Samples every second pixel in each direction over the scene's width; more than 20 differing
    // samples show the new picture was drawn.
    for (int y = 0; y < kViewHeight; y += 2)
        for (int x = 0; x < (int) rig.view.getSceneBounds().getWidth(); x += 2)
            differing += before.getPixelAt (x, y) != after.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 20) << c.label;
}

INSTANTIATE_TEST_SUITE_P (
    Changes, RoomViewChangeCases,
    ::testing::Values (
        ChangeCase { "preset", [] (ViewRig& r) { r.view.roomPreset = 1; } },
        ChangeCase { "yaw", [] (ViewRig& r) { r.view.yaw = 0.3f; } },
        ChangeCase { "pitch", [] (ViewRig& r) { r.view.pitch = 30.0f; } },
        ChangeCase { "node size", [] (ViewRig& r) { r.view.nodeSize = 100.0f; } },
        ChangeCase { "a new measurement", [] (ViewRig& r) { r.store.setMeasurement (101, kelvra::test::reading (-30.0f, 500.0f, 200.0f, 900.0f)); } },
        ChangeCase { "a rename", [] (ViewRig& r) {
            auto json = demoSessionJson();
            // Renames the first track in the demo JSON and applies the whole session again.
            json["tracks"][0].getDynamicObject()->setProperty ("name", "BIG KICK");
            r.store.applySession (tavrin::session::roomStateFromMessage (json)); } },
        ChangeCase { "a track leaves", [] (ViewRig& r) {
            auto state = tavrin::session::roomStateFromMessage (demoSessionJson());
            state.tracks.erase (state.tracks.begin());
            r.store.applySession (state); } }));

//==============================================================================
// The view keeps its drawn scene, panel and legend and draws parts of them again only where
// they change: after any change, a paint matches what a view that never drew before draws.
struct RepaintCase
{
    const char* label;
    std::function<void (ViewRig&)> change;
    float scale = 1.0f;
};

class RoomViewRepaintCases : public ::testing::TestWithParam<RepaintCase>
{
};

// Sets the view's bounds first so it lays out at its logical size, then draws through a scale
// transform into an opaque image of the scaled size.
juce::Image paintScaled (RoomView& view, float scale)
{
    view.setBounds (0, 0, kViewWidth, kViewHeight);
    juce::Image image (juce::Image::RGB, juce::roundToInt (kViewWidth * scale), juce::roundToInt (kViewHeight * scale), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    view.paintEntireComponent (g, true);
    return image;
}

/** The demo session measured long enough ago that its ages ("100h ago") hold still. */
void loadDemoSessionLongAgo (tavrin::RoomTrackStore& store)
{
    // Back-dates the measurements by 100.5 hours, half an hour clear of both 100h and 101h, so
    // ages stay "100h ago" while the test runs.
    tavrin::loadMeasuredSession (demoSessionJson(), store, juce::Time::currentTimeMillis() - (juce::int64) (100.5 * 3600000.0));
}

TEST_P (RoomViewRepaintCases, ARepaintMatchesAFirstPaint)
{
    const auto& c = GetParam();

    ViewRig drawnBefore;
    loadDemoSessionLongAgo (drawnBefore.store);
    // Two paints, the second after hovering the first node, so this view has drawn and kept its
    // scene, panel and legend before the change.
    paintScaled (drawnBefore.view, 1.0f);
    drawnBefore.view.mouseMove (mouseAt (drawnBefore.view, drawnBefore.view.nodeHits.front().centre));
    paintScaled (drawnBefore.view, 1.0f);
    c.change (drawnBefore);
    const auto repainted = paintScaled (drawnBefore.view, c.scale);

    ViewRig fresh;
    loadDemoSessionLongAgo (fresh.store);
    paintScaled (fresh.view, 1.0f);   // lays out the nodes and the button the change may point at
    fresh.view.mouseMove (mouseAt (fresh.view, fresh.view.nodeHits.front().centre));
    c.change (fresh);

    // A view on the same store that has never painted, given the same camera, hover and scroll,
    // gives the picture the repaint must match.
    RoomView firstPaint (fresh.store);
    firstPaint.roomPreset = fresh.view.roomPreset;
    firstPaint.nodeSize = fresh.view.nodeSize;
    firstPaint.yaw = fresh.view.yaw;
    firstPaint.pitch = fresh.view.pitch;
    firstPaint.hoverPos = fresh.view.hoverPos;
    firstPaint.panelScroll = fresh.view.panelScroll;
    const auto reference = paintScaled (firstPaint, c.scale);
    fresh.store.onChange = nullptr;

    ASSERT_EQ (repainted.getBounds(), reference.getBounds());
    int differing = 0;
    for (int y = 0; y < reference.getHeight(); ++y)
        for (int x = 0; x < reference.getWidth(); ++x)
            differing += repainted.getPixelAt (x, y) != reference.getPixelAt (x, y) ? 1 : 0;

    // Every pixel must match exactly, and both views must have drawn the same number of texts.
    EXPECT_EQ (differing, 0) << c.label;
    EXPECT_EQ (drawnBefore.view.getDrawnTexts().size(), firstPaint.getDrawnTexts().size()) << c.label;
}

INSTANTIATE_TEST_SUITE_P (
    Changes, RoomViewRepaintCases,
    ::testing::Values (
        RepaintCase { "nothing", [] (ViewRig&) {} },
        RepaintCase { "the pointer leaves", [] (ViewRig& r) { r.view.mouseExit (mouseAt (r.view, {})); } },
        RepaintCase { "the pointer on the diagnose button", [] (ViewRig& r) {
            r.view.mouseMove (mouseAt (r.view, r.view.ctaBounds.getCentre())); } },
        RepaintCase { "a measurement", [] (ViewRig& r) {
            // Changes the first track's measurement; its id is read from the store.
            r.store.setMeasurement (r.store.tracks().front().lomId, kelvra::test::reading (-30.0f, 500.0f, 200.0f, 900.0f)); } },
        RepaintCase { "measurements one after another under a still camera", [] (ViewRig& r) {
            for (auto level : { -30.0f, -20.0f, -25.0f, -28.0f })
            {
                r.store.setMeasurement (r.store.tracks().front().lomId, kelvra::test::reading (level, 500.0f, 200.0f, 900.0f));
                // The last measurement is left unpainted, so the compared paint meets a change not
                // yet drawn.
                if (level != -28.0f)
                    paintScaled (r.view, 1.0f);
            } } },
        RepaintCase { "a measurement, the camera turns, a measurement", [] (ViewRig& r) {
            r.store.setMeasurement (r.store.tracks().front().lomId, kelvra::test::reading (-30.0f, 500.0f, 200.0f, 900.0f));
            paintScaled (r.view, 1.0f);
            paintScaled (r.view, 1.0f);
            r.view.yaw = 0.4f;
            paintScaled (r.view, 1.0f);
            r.store.setMeasurement (r.store.tracks().front().lomId, kelvra::test::reading (-20.0f, 500.0f, 200.0f, 900.0f)); } },
        RepaintCase { "a rename", [] (ViewRig& r) {
            auto json = demoSessionJson();
            json["tracks"][1].getDynamicObject()->setProperty ("name", "BIG KICK");
            r.store.applySession (tavrin::session::roomStateFromMessage (json)); } },
        RepaintCase { "the list scrolls", [] (ViewRig& r) {
            // A fifth of a wheel step scrolls the list part of kWheelStep, so rows land between
            // whole-row positions.
            r.view.mouseWheelMove (mouseAt (r.view, r.view.panelBounds.getCentre()), wheel (-0.2f)); } },
        RepaintCase { "the camera turns", [] (ViewRig& r) { r.view.yaw = 0.4f; r.view.pitch = 30.0f; } },
        RepaintCase { "another preset", [] (ViewRig& r) { r.view.roomPreset = 3; } },
        RepaintCase { "twice the scale", [] (ViewRig&) {}, 2.0f },
        RepaintCase { "a scale of 1.5", [] (ViewRig& r) { r.view.nodeSize = 90.0f; }, 1.5f }));

//==============================================================================
// While the camera turns, the scene is drawn straight into the target where its image would be
// copied whole, and into an image again once the camera stays: every paint of a drag and of the
// stop after it matches what a view that never drew before draws at that camera, into the same
// kind of target, placed and clipped the same.
struct TurnTarget
{
    const char* label;
    juce::Image::PixelFormat format;
    float scale;
    juce::Point<int> origin;                        // where the view lies in the target
    std::vector<juce::Rectangle<int>> clip;         // in the target's pixels; empty: none
    bool drawsIntoTarget;                           // the drag's scenes go straight into the target
};

struct CameraStep
{
    float yaw, pitch;
    bool hover = false;   // the pointer moves onto the nearest node instead
};

// The target is larger than the view by origin on each side and filled with one colour first, so
// pixels the view does not cover match in both paints; the clip is set before the transform and so
// is in target pixels.
juce::Image paintIntoTarget (RoomView& view, const TurnTarget& t)
{
    view.setBounds (0, 0, kViewWidth, kViewHeight);
    juce::Image image (t.format, juce::roundToInt ((float) (kViewWidth + 2 * t.origin.x) * t.scale),
                       juce::roundToInt ((float) (kViewHeight + 2 * t.origin.y) * t.scale), true, juce::SoftwareImageType());
    image.clear (image.getBounds(), juce::Colour (0xff203040u));
    juce::Graphics g (image);
    clipTo (g, t.clip);
    g.addTransform (juce::AffineTransform::translation ((float) t.origin.x, (float) t.origin.y).scaled (t.scale));
    view.paintEntireComponent (g, true);
    return image;
}

// Only the last target, whose clip rectangles cut across the scene, expects the turning camera's
// scene to go into an image rather than straight into the target.
const TurnTarget kTurnTargets[] = {
    { "an opaque image", juce::Image::RGB, 1.0f, {}, {}, true },
    { "an image with alpha, the view placed inside", juce::Image::ARGB, 1.0f, { 17, 9 }, {}, true },
    { "twice the scale", juce::Image::ARGB, 2.0f, { 3, 5 }, {}, true },
    { "a scale of 1.5", juce::Image::RGB, 1.5f, {}, {}, true },
    { "a clip around the scene", juce::Image::ARGB, 1.0f, { 4, 4 }, { { 2, 0, 900, 700 } }, true },
    { "a clip that cuts the scene", juce::Image::ARGB, 1.0f, { 4, 4 }, { { 0, 0, 300, 700 }, { 400, 100, 500, 200 } }, false },
};

TEST (RoomView, ATurningCameraDrawsWhatAFirstPaintDraws)
{
    // The steps turn, repeat one camera twice, hover at that camera, return to the default, and
    // repeat it, so turning and standing paints alternate.
    const CameraStep steps[] = { { 0.1f, 20.0f }, { 0.35f, 24.5f }, { -0.6f, 9.0f }, { -0.6f, 9.0f },
                                 { -0.6f, 9.0f, true }, { 0.0f, 16.0f }, { 0.0f, 16.0f } };

    for (const auto& t : kTurnTargets)
    {
        ViewRig turning;
        loadDemoSessionLongAgo (turning.store);
        paintIntoTarget (turning.view, t);

        for (size_t i = 0; i < std::size (steps); ++i)
        {
            const auto& step = steps[i];
            // A step counts as a turn only when yaw or pitch differs from the previous step.
            const auto turned = turning.view.yaw != step.yaw || turning.view.pitch != step.pitch;
            turning.view.yaw = step.yaw;
            turning.view.pitch = step.pitch;
            // Sets the hover directly: on the first node's centre for a hover step, otherwise (-1,
            // -1), the no-pointer value.
            turning.view.hoverPos = step.hover ? turning.view.nodeHits.front().centre : juce::Point<float> (-1.0f, -1.0f);
            const auto drawn = paintIntoTarget (turning.view, t);
            const auto where = juce::String (t.label) + ", step " + juce::String ((int) i);

            // The scene goes straight into the target only on a turning step and only for targets
            // marked to do so.
            EXPECT_EQ (turning.view.drewSceneIntoTarget(), turned && t.drawsIntoTarget) << where;

            // A reference built anew for each step, at this step's camera and hover, in the same
            // kind of target.
            RoomView firstPaint (turning.store);
            firstPaint.yaw = step.yaw;
            firstPaint.pitch = step.pitch;
            firstPaint.hoverPos = turning.view.hoverPos;
            const auto reference = paintIntoTarget (firstPaint, t);

            EXPECT_EQ (differingPixels (drawn, reference), 0) << where;
            EXPECT_EQ (turning.view.getDrawnTexts().size(), firstPaint.getDrawnTexts().size()) << where;
        }

        turning.store.onChange = nullptr;
    }
}

TEST (RoomView, TheStoreRepaintsItUntilItIsGone)
{
    tavrin::RoomTrackStore store;
    {
        // Building a view over the store sets the store's onChange.
        RoomView view (store);
        ASSERT_TRUE (store.onChange != nullptr);
    }
    // Destroying the view clears onChange, so the later applySession has no callback into a view
    // that is gone.
    EXPECT_TRUE (store.onChange == nullptr);
    store.applySession (session ({ liveTrack (1, 0, "KICK") }));   // no view to call
}

} // namespace
