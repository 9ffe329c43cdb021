#include "room/RoomView.h"

#include "editor/ScopeEditor.h"
#include "editor/TavrinLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace
{
using tavrin::kRoomHeight;

const juce::String kEnDash = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93"));
const juce::String kEllipsis = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
const juce::String kDot = juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
const juce::String kTimes = juce::String (juce::CharPointer_UTF8 (" \xc3\x97 "));
const juce::String kDiagnoseLabel = juce::String (juce::CharPointer_UTF8 ("Diagnose in Tavrin \xe2\x86\x92"));

// The Room's own colours; the rest are palette roles at the alphas given.
constexpr juce::uint32 kSceneTop = 0xff0b0b0fu;
constexpr juce::uint32 kSceneBottom = 0xff08080au;
constexpr juce::uint32 kPresetCaption = 0xff2e2e35u;
constexpr juce::uint32 kRed = 0xffef4444u;
constexpr juce::uint32 kRawSwatch = 0x80ff6bffu;

constexpr float kFrequencyMarks[] = { 50.0f, 100.0f, 250.0f, 500.0f, 1000.0f, 2500.0f, 5000.0f, 10000.0f, 20000.0f };
constexpr int kLevelMarks[] = { 0, -12, -24, -36, -48, -60 };

struct PanMark
{
    float v;
    const char* label;
};

constexpr PanMark kPanMarks[] = { { -1.0f, "L" }, { -0.5f, "50L" }, { 0.0f, "C" }, { 0.5f, "50R" }, { 1.0f, "R" } };

juce::Colour argb (juce::uint32 value) { return juce::Colour (value); }
juce::Colour white (int alphaByte) { return withAlphaByte (juce::Colours::white, alphaByte); }

juce::Font mono (float height) { return TavrinLookAndFeel::getMonoFont (height); }
juce::Font ui (float height) { return TavrinLookAndFeel::getUIFont (height); }

/** Each channel c of a colour mapped by f. */
template <typename Map>
juce::Colour mapChannels (juce::Colour c, Map f)
{
    auto channel = [&f] (juce::uint8 v) { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (f ((float) v))); };
    return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()));
}

void strokeLine (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, float thickness)
{
    g.drawLine ({ a, b }, thickness);
}

void dashedPath (juce::Graphics& g, const juce::Path& path, float dash, float gap, float thickness)
{
    const float pattern[] = { dash, gap };
    juce::Path dashed;
    juce::PathStrokeType (thickness).createDashedStroke (dashed, path, pattern, 2);
    g.fillPath (dashed);
}

void dashedLine (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, float dash, float gap, float thickness)
{
    juce::Path path;
    path.startNewSubPath (a);
    path.lineTo (b);
    dashedPath (g, path, dash, gap, thickness);
}

juce::Path quad (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, juce::Point<float> d)
{
    juce::Path p;
    p.startNewSubPath (a);
    p.lineTo (b);
    p.lineTo (c);
    p.lineTo (d);
    p.closeSubPath();
    return p;
}

bool resolvesItalic (const juce::Font& font)
{
    auto typeface = font.getTypefacePtr();
    const auto style = typeface != nullptr ? typeface->getStyle() : juce::String();
    return style.containsIgnoreCase ("Italic") || style.containsIgnoreCase ("Oblique");
}

/** The italic of a font. A family whose slanted face is named "Oblique" (DejaVu Sans, the usual
    fallback of the UI font) gets that face; without any slanted face the text is sheared when drawn.
*/
juce::Font italicOf (const juce::Font& font)
{
    auto italic = font.italicised();

    if (! resolvesItalic (italic))
    {
        auto oblique = font.withTypefaceStyle ("Oblique");
        if (resolvesItalic (oblique))
            return oblique;
    }

    return italic;
}

juce::String trackName (const tavrin::RoomTrackState& t)
{
    return t.name.isNotEmpty() ? t.name : "Track " + juce::String ((juce::int64) t.index + 1);
}
} // namespace

//==============================================================================
RoomView::RoomView (tavrin::RoomTrackStore& storeToUse) : store (storeToUse)
{
    store.onChange = [this] { repaint(); };
}

RoomView::~RoomView()
{
    store.onChange = nullptr;
}

void RoomView::resized() {}

juce::String RoomView::getDiagnoseUrl()
{
    return juce::String (kelvra::kMakerWebPage) + kRoomCollisionQuery;
}

juce::String RoomView::formatFrequency (float hz)
{
    if (hz >= 1000.0f)
    {
        const auto k = (double) hz / 1000.0;
        return (std::abs (k - std::round (k)) >= 0.05 ? juce::String (k, 1) : juce::String ((juce::int64) std::llround (k))) + "k";
    }

    return juce::String (std::isfinite (hz) ? (juce::int64) std::llround (hz) : 0);
}

juce::String RoomView::formatAge (juce::int64 at, juce::int64 now)
{
    if (at < 1)
        return {};

    const auto e = now - at;

    if (e > 3599999)
        return juce::String (e / 3600000) + "h ago";
    if (e > 59999)
        return juce::String (e / 60000) + "m ago";

    return juce::String (e / 1000) + "s ago";
}

juce::String RoomView::formatSide (float v)
{
    const auto amount = std::isfinite (v) ? juce::roundToInt (100.0f * std::abs (v)) : 0;

    if (amount == 0)
        return "C";

    return juce::String (amount) + (v < 0.0f ? "L" : "R");
}

juce::String RoomView::tipText (int count)
{
    return "TIP - " + juce::String (count) + (count == 1 ? " track has" : " tracks have")
           + " a default name (in italics). Name tracks by role - KICK, BASS, PAD - so the scene, Tavrin and you can read the mix.";
}

juce::String RoomView::_trackLabel (const tavrin::RoomTrackState& track) const
{
    return trackName (track);
}

//==============================================================================
void RoomView::mouseMove (const juce::MouseEvent& e)
{
    hoverPos = e.position;
    repaint();
}

void RoomView::mouseExit (const juce::MouseEvent&)
{
    hoverPos = { -1.0f, -1.0f };
    repaint();
}

void RoomView::mouseDown (const juce::MouseEvent& e)
{
    // The drag start is recorded even on the diagnose button: a drag from it turns the camera.
    dragStart = e.position;
    dragStartYaw = yaw;
    dragStartPitch = pitch;

    if (ctaBounds.contains (e.position) && openLink != nullptr)
        openLink (juce::URL (getDiagnoseUrl()));

    repaint();
}

void RoomView::mouseDrag (const juce::MouseEvent& e)
{
    const auto d = e.position - dragStart;
    yaw = tavrin::RoomCamera::yawAfterDrag (dragStartYaw, d.x);
    pitch = tavrin::RoomCamera::pitchAfterDrag (dragStartPitch, d.y);
    hoverPos = { -1.0f, -1.0f };
    repaint();
}

void RoomView::mouseDoubleClick (const juce::MouseEvent&)
{
    yaw = tavrin::RoomCamera::kDefaultYaw;
    pitch = tavrin::RoomCamera::kDefaultPitch;
    repaint();
}

void RoomView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! panelBounds.contains (e.position))
        return;

    panelScroll += -kWheelStep * wheel.deltaY;
    repaint();
}

//==============================================================================
void RoomView::_text (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> bounds, const juce::Font& font,
                      juce::Colour colour, juce::Justification justification, bool ellipsis)
{
    g.setFont (font);
    g.setColour (colour);

    if (font.isItalic() && ! resolvesItalic (font))
    {
        // No slanted face installed: slant the upright one about the text's middle.
        juce::Graphics::ScopedSaveState state (g);
        const auto cy = bounds.getCentreY();
        g.addTransform (juce::AffineTransform::translation (0.0f, -cy).sheared (-0.2f, 0.0f).translated (0.0f, cy));
        g.drawText (text, bounds, justification, ellipsis);
    }
    else
    {
        g.drawText (text, bounds, justification, ellipsis);
    }

    drawnTexts.push_back ({ text, bounds, colour, font.isItalic() });
}

void RoomView::_fittedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> bounds, const juce::Font& font,
                            juce::Colour colour, juce::Justification justification, int maxLines)
{
    g.setFont (font);
    g.setColour (colour);
    g.drawFittedText (text, bounds.toNearestInt(), justification, maxLines, 1.0f);
    drawnTexts.push_back ({ text, bounds, colour, font.isItalic() });
}

//==============================================================================
void RoomView::paint (juce::Graphics& g)
{
    drawnTexts.clear();
    hoverCard.reset();

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto panelW = std::min ({ kPanelShare * w, kMaxPanelWidth, w });
    const auto sceneW = w - panelW;
    sceneBounds = { 0.0f, 0.0f, sceneW, h };

    const auto& tracks = store.tracks();

    if (tracks.empty())
    {
        _paintBackground (g, sceneBounds);
        _text (g, kEmptySessionText, sceneBounds, ui (13.0f), themeMuted, juce::Justification::centred);

        g.setColour (themePopup);
        g.fillRect (juce::Rectangle<float> (sceneW, 0.0f, panelW, h));
        g.fillRect (juce::Rectangle<float> (sceneW, 0.0f, 1.0f, h));

        // Nothing of an earlier paint stays clickable: no nodes, no diagnose button.
        nodeHits.clear();
        placedLabels.clear();
        sceneKey.reset();
        ctaBounds = {};
        panelBounds = { sceneW, 0.0f, panelW, h };
        listBounds = {};
        return;
    }

    const auto scale = std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto key = _sceneKey (sceneW, h, scale);

    if (! sceneKey.has_value() || ! (*sceneKey == key))
        _renderScene (key, sceneW, h);

    if (sceneImage.isValid())
        g.drawImageTransformed (sceneImage, juce::AffineTransform::scale (1.0f / scale));

    drawnTexts = sceneTexts;

    {
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (sceneBounds.getSmallestIntegerContainer());
        _paintCard (g, sceneW, h);
    }

    const auto legendFont = mono (9.5f);
    _text (g, "X PAN - Y FREQUENCY - Z VOLUME (LOUDER = FRONT)", { 12.0f, 8.0f, 400.0f, 12.0f }, legendFont, themeMuted,
           juce::Justification::centredLeft);
    _text (g, "size = frequency range - width = stereo - red ring = cancels in mono", { 12.0f, 22.0f, 400.0f, 12.0f },
           legendFont, themeLineStrong, juce::Justification::centredLeft);
    _text (g, juce::String (tavrin::roomPresetAt (roomPreset).name) + " - reference scenography",
           { sceneW - 220.0f, h - 18.0f, 210.0f, 12.0f }, legendFont, argb (kPresetCaption), juce::Justification::centredRight);

    _paintPanel (g, sceneW, panelW, h, tavrin::findRoomCollisions (tavrin::makeRoomPoints (tracks), tavrin::kCollisionMinScore));
}

bool RoomView::SceneKey::operator== (const SceneKey& o) const noexcept
{
    return width == o.width && height == o.height && preset == o.preset && yaw == o.yaw && pitch == o.pitch
           && nodeSize == o.nodeSize && scale == o.scale && tracksData == o.tracksData && numTracks == o.numTracks
           && tracksHash == o.tracksHash;
}

RoomView::SceneKey RoomView::_sceneKey (float sceneW, float h, float scale) const
{
    const auto& tracks = store.tracks();
    SceneKey key;
    key.width = juce::roundToInt (sceneW * 16.0f);
    key.height = juce::roundToInt (h * 16.0f);
    key.preset = roomPreset;
    key.yaw = yaw;
    key.pitch = pitch;
    key.nodeSize = nodeSize;
    key.scale = scale;
    key.tracksData = tracks.data();
    key.numTracks = tracks.size();

    // FNV-1a over everything of a track that the scene shows.
    juce::uint64 hash = 14695981039346656037ull;
    auto mix = [&hash] (const void* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ static_cast<const juce::uint8*> (data)[i]) * 1099511628211ull;
    };

    for (const auto& t : tracks)
    {
        const auto nameHash = t.name.hashCode64();
        const auto& m = t.measurement;
        const float values[] = { t.pan, m.level, m.centroid, m.low, m.high, m.corr, m.balance };
        const int trackFlags = (t.measured ? 1 : 0) | (m.stereo ? 2 : 0);
        mix (&t.lomId, sizeof (t.lomId));
        mix (&t.index, sizeof (t.index));
        mix (&t.color, sizeof (t.color));
        mix (&nameHash, sizeof (nameHash));
        mix (values, sizeof (values));
        mix (&trackFlags, sizeof (trackFlags));
    }

    key.tracksHash = hash;
    return key;
}

void RoomView::_renderScene (const SceneKey& key, float sceneW, float h)
{
    sceneKey = key;
    drawnTexts.clear();
    placedLabels.clear();
    nodeHits.clear();

    const auto pixelW = juce::roundToInt (sceneW * key.scale);
    const auto pixelH = juce::roundToInt (h * key.scale);

    if (pixelW < 1 || pixelH < 1)
    {
        sceneImage = {};
        sceneTexts.clear();
        return;
    }

    if (! sceneImage.isValid() || sceneImage.getWidth() != pixelW || sceneImage.getHeight() != pixelH)
        sceneImage = juce::Image (juce::Image::RGB, pixelW, pixelH, false, juce::SoftwareImageType());

    juce::Graphics g (sceneImage);
    g.addTransform (juce::AffineTransform::scale (key.scale));

    const auto& tracks = store.tracks();
    const tavrin::RoomCamera camera (tavrin::roomPresetAt (roomPreset), yaw, pitch, sceneBounds);
    const auto nodes = tavrin::buildRoomNodes (tracks, camera, nodeSize);
    const auto collisions = tavrin::findRoomCollisions (tavrin::makeRoomPoints (tracks), tavrin::kCollisionMinScore);

    _paintBackground (g, sceneBounds);
    _paintRoom (g, camera);

    for (const auto& node : nodes)
        _paintNode (g, node);

    _paintLinks (g, nodes, collisions);
    _paintLabels (g, nodes);

    sceneTexts = drawnTexts;
}

void RoomView::_paintBackground (juce::Graphics& g, juce::Rectangle<float> area)
{
    // The vertical gradient from kSceneTop to kSceneBottom spans a few levels per channel: it is
    // drawn as the bands of rows that share a colour, a fraction of the cost of a gradient fill.
    const juce::ColourGradient gradient (argb (kSceneTop), 0.0f, area.getY(), argb (kSceneBottom), 0.0f, area.getBottom(), false);
    const auto height = area.getHeight();
    const auto rows = (int) std::ceil (height);

    if (rows < 1)
        return;

    auto colourOfRow = [&] (int y) { return gradient.getColourAtPosition (((double) y + 0.5) / (double) height); };

    int bandStart = 0;
    auto bandColour = colourOfRow (0);

    for (int y = 1; y <= rows; ++y)
    {
        const auto colour = y < rows ? colourOfRow (y) : juce::Colour();

        if (y == rows || colour != bandColour)
        {
            g.setColour (bandColour);
            g.fillRect (juce::Rectangle<float> (area.getX(), area.getY() + (float) bandStart, area.getWidth(),
                                                std::min ((float) y, height) - (float) bandStart));
            bandStart = y;
            bandColour = colour;
        }
    }
}

//==============================================================================
void RoomView::_paintRoom (juce::Graphics& g, const tavrin::RoomCamera& camera)
{
    const auto& preset = camera.getPreset();
    const auto W = preset.width, D = preset.depth;
    const auto hw = W * 0.5f, hd = D * 0.5f;
    auto P = [&camera] (float x, float y, float z) { return camera.project (x, y, z); };
    const auto axisFont = mono (9.0f);

    // Floor.
    g.setColour (juce::Colour (preset.floorArgb));
    g.fillPath (quad (P (-hw, 0, -hd), P (hw, 0, -hd), P (hw, 0, hd), P (-hw, 0, hd)));

    // Depth lines, the nearest brightest, then the width lines.
    for (int i = 0; i <= preset.depthLines; ++i)
    {
        const auto t = (float) i / (float) preset.depthLines;
        const auto z = D * (t - 0.5f);
        g.setColour (themeAccent.withAlpha (std::max (0.0f, 0.16f - 0.09f * t)));
        strokeLine (g, P (-hw, 0, z), P (hw, 0, z), 1.0f);
    }

    g.setColour (argb (0x1700d4aau));
    for (int i = 0; i <= preset.widthLines; ++i)
    {
        const auto x = W * (2.0f * (float) i / (float) preset.widthLines - 1.0f) * 0.5f;
        strokeLine (g, P (x, 0, -hd), P (x, 0, hd), 1.0f);
    }

    // Back wall.
    const auto wall = quad (P (-hw, 0, hd), P (hw, 0, hd), P (hw, kRoomHeight, hd), P (-hw, kRoomHeight, hd));
    g.setColour (white (0x05));
    g.fillPath (wall);
    g.setColour (white (0x0e));
    g.strokePath (wall, juce::PathStrokeType (1.0f));

    const auto back = P (0, kRoomHeight, hd);
    _text (g, "BACK - QUIETER", { back.x - 60.0f, back.y - 18.0f, 120.0f, 12.0f }, axisFont, themeLineStrong,
           juce::Justification::centred);

    // Frequency axis on the back vertical edge that is on the left of the screen.
    const auto edgeX = P (-hw, 0, hd).x <= P (hw, 0, hd).x ? -hw : hw;

    for (auto f : kFrequencyMarks)
    {
        const auto y = kRoomHeight * tavrin::unitFromFrequency (f);
        g.setColour (white (0x0b));
        strokeLine (g, P (-hw, y, hd), P (hw, y, hd), 1.0f);

        const auto e = P (edgeX, y, hd);
        _text (g, formatFrequency (f) + " Hz", { e.x - 58.0f, e.y - 6.0f, 52.0f, 12.0f }, axisFont, themeDim,
               juce::Justification::centredRight);
    }

    g.setColour (white (0x24));
    strokeLine (g, P (edgeX, 0, hd), P (edgeX, kRoomHeight, hd), 1.0f);
    const auto top = P (edgeX, kRoomHeight, hd);
    _text (g, "FREQUENCY", { top.x - 80.0f, top.y - 20.0f, 74.0f, 12.0f }, axisFont, themeMuted, juce::Justification::centredRight);

    // Volume axis beside the floor edge on the right of the screen (or the left when turned).
    const auto toRight = P (hw, 0, 0).x >= P (-hw, 0, 0).x;
    const auto volumeEdge = toRight ? hw : -hw;
    const auto offset = toRight ? 6.0f : -58.0f;
    const auto align = toRight ? juce::Justification::centredLeft : juce::Justification::centredRight;

    for (auto level : kLevelMarks)
    {
        const auto z = D * (tavrin::depthFromLevel ((float) level) - 0.5f);
        g.setColour (argb (0x1a00d4aau));
        strokeLine (g, P (-hw, 0, z), P (hw, 0, z), 1.0f);

        const auto e = P (volumeEdge, 0, z);
        _text (g, juce::String (level) + " dB", { e.x + offset, e.y - 6.0f, 52.0f, 12.0f }, axisFont, themeDim, align);
    }

    const auto volumeEnd = P (volumeEdge, 0, hd);
    _text (g, "VOLUME", { volumeEnd.x + (toRight ? 6.0f : -86.0f), volumeEnd.y - 22.0f, 80.0f, 12.0f }, axisFont, themeMuted, align);

    if (preset.frontBars)
    {
        g.setColour (white (0x12));
        for (auto x : { -0.43f * W, 0.43f * W })
            strokeLine (g, P (x, 0, -0.42f * D), P (x, 0.6325f, -0.42f * D), 8.0f);
    }

    // The monitor line: the front floor edge, glowing.
    const auto frontLeft = P (-hw, 0, -hd);
    const auto frontRight = P (hw, 0, -hd);
    juce::ColourGradient glow (argb (0x4000d4aau), frontLeft, argb (0x4000d4aau), frontRight, false);
    glow.addColour (0.5, themeAccentBright);

    g.setGradientFill (glow);
    strokeLine (g, frontLeft, frontRight, 2.0f);
    g.setColour (argb (0x5900f5c8u));
    strokeLine (g, frontLeft, frontRight, 6.0f);
    g.setGradientFill (glow);
    strokeLine (g, frontLeft, frontRight, 2.0f);

    for (const auto& mark : kPanMarks)
    {
        const auto x = W * mark.v * 0.5f;
        const auto hasLabel = mark.label != nullptr && *mark.label != 0;
        const auto foot = P (x, 0, -hd);
        g.setColour (argb (0x8000f5c8u));
        strokeLine (g, foot, P (x, hasLabel ? 0.069f : 0.0345f, -hd), 1.0f);

        if (hasLabel)
            _text (g, mark.label, { foot.x - 16.0f, foot.y + 4.0f, 32.0f, 14.0f }, axisFont, themeAccentDeep,
                   juce::Justification::centred);
    }

    const auto front = P (0, 0, -0.52f * D);
    _text (g, "FRONT - LOUDER - MONITOR LINE", { front.x - 100.0f, front.y + 20.0f, 200.0f, 12.0f }, axisFont, themeAccentDeep,
           juce::Justification::centred);
}

void RoomView::_paintNode (juce::Graphics& g, const tavrin::RoomNode& node)
{
    const auto N = tavrin::normalisedColour (node.track->color);

    g.setColour (withAlphaByte (juce::Colours::black, 0x66));
    g.fillPath (node.shadow);

    g.setColour (withAlphaByte (N, 0x40));
    dashedLine (g, node.bottomPoint, node.floorPoint, 2.0f, 3.0f, 1.0f);

    const auto box = node.hull.getBounds();
    const auto lighter = mapChannels (N, [] (float c) { return 255.0f - (255.0f - c) * 0.7407407f; });
    const auto darker = mapChannels (N, [] (float c) { return c * 0.7142857f; });
    g.setGradientFill (juce::ColourGradient (withAlphaByte (lighter, 0x94), box.getX() + 0.34f * box.getWidth(),
                                             box.getY() + 0.28f * box.getHeight(), withAlphaByte (darker, 0x1f),
                                             box.getRight(), box.getBottom(), true));
    g.fillPath (node.hull);

    g.setColour (withAlphaByte (N, 0x8c));
    g.strokePath (node.hull, juce::PathStrokeType (1.0f));

    g.setColour (white (0x29));
    g.strokePath (node.ring, juce::PathStrokeType (1.0f));

    // A track that partly cancels when summed to mono.
    if (node.corr < 0.0f)
    {
        g.setColour (argb (0xd9ef4444u));
        dashedPath (g, node.hull, 4.0f, 3.0f, 1.5f);
    }

    g.setColour (mapChannels (N, [] (float c) { return 255.0f - (255.0f - c) * 2.0f / 3.0f; }));
    g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre (node.centroidPoint));
}

void RoomView::_paintLinks (juce::Graphics& g, const std::vector<tavrin::RoomNode>& nodes,
                            const std::vector<tavrin::RoomCollision>& collisions)
{
    auto nodeOf = [&nodes] (int64_t lomId) -> const tavrin::RoomNode*
    {
        for (const auto& n : nodes)
            if (n.track->lomId == lomId)
                return &n;
        return nullptr;
    };

    const auto tagFont = mono (9.5f);

    for (size_t i = 0; i < collisions.size() && i < (size_t) kMaxLinks; ++i)
    {
        const auto& c = collisions[i];
        const auto* a = nodeOf (c.lomIdA);
        const auto* b = nodeOf (c.lomIdB);

        if (a == nullptr || b == nullptr)
            continue;

        g.setColour (themeAmber.withAlpha (juce::jlimit (0.0f, 1.0f, 0.35f + c.score / 2.0f)));
        dashedLine (g, a->centre, b->centre, 3.0f, 4.0f, 1.5f);

        const auto mid = (a->centre + b->centre) * 0.5f;
        const auto text = formatFrequency (c.lowHz) + kEnDash + formatFrequency (c.highHz) + " Hz";
        const auto box = juce::Rectangle<float> (tagFont.getStringWidthFloat (text) + 10.0f, 16.0f).withCentre (mid);

        g.setColour (argb (0xe6141418u));
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (themeAmber);
        g.drawRoundedRectangle (box, 3.0f, 1.0f);
        _text (g, text, box, tagFont, themeAmber, juce::Justification::centred);
    }
}

void RoomView::_paintLabels (juce::Graphics& g, const std::vector<tavrin::RoomNode>& nodes)
{
    nodeHits.clear();
    const auto labelFont = mono (10.0f);

    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    {
        const auto& node = *it;
        const auto c = node.centre;
        const auto half = node.halfSize;
        nodeHits.push_back ({ node.track, c, half });

        auto text = _trackLabel (*node.track);
        if (text.length() > kMaxLabelChars)
            text = text.substring (0, kMaxLabelChars - 1) + kEllipsis;

        const auto boxW = labelFont.getStringWidthFloat (text) + 6.0f;
        constexpr float boxH = 14.0f;

        struct Candidate
        {
            juce::Rectangle<float> box;
            bool onNode;
        };

        Candidate candidates[4];
        int numCandidates = 0;

        if (half.y >= 8.0f && boxW <= 1.8f * half.x)
            candidates[numCandidates++] = { juce::Rectangle<float> (boxW, boxH).withCentre (c), true };

        candidates[numCandidates++] = { { c.x + half.x + 6.0f, c.y - 7.0f, boxW, boxH }, false };
        candidates[numCandidates++] = { { c.x - half.x - 6.0f - boxW, c.y - 7.0f, boxW, boxH }, false };
        candidates[numCandidates++] = { { c.x - boxW * 0.5f, c.y - half.y - 16.0f, boxW, boxH }, false };

        for (int k = 0; k < numCandidates; ++k)
        {
            const auto& candidate = candidates[k];

            if (! sceneBounds.contains (candidate.box))
                continue;

            const auto overlaps = std::any_of (placedLabels.begin(), placedLabels.end(),
                                               [&candidate] (const PlacedLabel& l) { return l.bounds.intersects (candidate.box); });
            if (overlaps)
                continue;

            placedLabels.push_back ({ node.track, text, candidate.box, candidate.onNode });

            if (candidate.onNode)
                _text (g, text, candidate.box, labelFont, themeTextBright, juce::Justification::centred);
            else
                _text (g, text, candidate.box, labelFont, themeSoft, juce::Justification::centredLeft);
            break;
        }
    }
}

void RoomView::_paintCard (juce::Graphics& g, float sceneW, float h)
{
    // Hover: the smallest node under the pointer.
    const NodeHit* hovered = nullptr;

    for (const auto& hit : nodeHits)
    {
        const auto dx = (hoverPos.x - hit.centre.x) / hit.halfSize.x;
        const auto dy = (hoverPos.y - hit.centre.y) / hit.halfSize.y;

        if (dx * dx + dy * dy <= 1.0f
            && (hovered == nullptr || hit.halfSize.x * hit.halfSize.y < hovered->halfSize.x * hovered->halfSize.y))
            hovered = &hit;
    }

    if (hovered == nullptr)
        return;

    const auto& t = *hovered->track;
    const auto& m = t.measurement;
    HoverCard card;
    card.track = &t;
    card.title = _trackLabel (t);

    card.volumeLine = "VOLUME " + juce::String (m.level, 1) + " dBFS" + kDot
                      + (m.low < m.high ? formatFrequency (m.low) + kEnDash + formatFrequency (m.high) + " Hz" : juce::String ("no range"))
                      + " (centre " + formatFrequency (m.centroid) + " Hz)";

    auto stereoColour = themeMuted;

    if (m.stereo)
    {
        const auto width = tavrin::stereoWidthFromCorr (m.corr);
        card.stereoLine = "WIDTH " + juce::String (juce::roundToInt (100.0f * width)) + "%" + kDot + "PHASE " + juce::String (m.corr, 2)
                          + kDot + "SITS " + formatSide (m.balance) + " (knob " + formatSide (t.pan) + ")";

        if (m.corr < 0.0f)
        {
            card.stereoLine += kDot + "MONO RISK";
            stereoColour = argb (kRed);
        }
    }
    else
    {
        card.stereoLine = "no stereo reading";
    }

    const auto titleFont = ui (12.0f);
    const auto lineFont = mono (9.5f);
    const auto widest = std::max ({ titleFont.getStringWidthFloat (card.title), lineFont.getStringWidthFloat (card.volumeLine),
                                    lineFont.getStringWidthFloat (card.stereoLine) });
    const auto cardW = widest + 20.0f;
    constexpr float cardH = 54.0f;
    const auto c = hovered->centre;
    const auto half = hovered->halfSize;

    auto x = c.x + half.x + 12.0f;
    if (x + cardW > sceneW - 6.0f)
        x = c.x - half.x - 12.0f - cardW;
    x = std::max (x, 4.0f);

    const auto y = std::max (4.0f, std::min (c.y - 30.0f, h - 58.0f));
    card.bounds = { x, y, cardW, cardH };

    g.setColour (argb (0xf2141418u));
    g.fillRoundedRectangle (card.bounds, 5.0f);
    g.setColour (withAlphaByte (tavrin::normalisedColour (t.color), 0xb2));
    g.drawRoundedRectangle (card.bounds, 5.0f, 1.0f);

    const auto textW = std::max (cardW - 20.0f, 0.0f);
    _text (g, card.title, { x + 10.0f, y + 5.0f, textW, 16.0f }, titleFont, themeTextBright, juce::Justification::centredLeft);
    _text (g, card.volumeLine, { x + 10.0f, y + 21.0f, textW, 15.0f }, lineFont, themeMuted, juce::Justification::centredLeft);
    _text (g, card.stereoLine, { x + 10.0f, y + 36.0f, textW, 13.0f }, lineFont, stereoColour, juce::Justification::centredLeft);

    hoverCard = card;
}

//==============================================================================
void RoomView::_paintPanel (juce::Graphics& g, float sceneW, float panelW, float h,
                            const std::vector<tavrin::RoomCollision>& collisions)
{
    const auto& tracks = store.tracks();

    g.setColour (themePopup);
    g.fillRect (juce::Rectangle<float> (sceneW, 0.0f, panelW, h));
    g.fillRect (juce::Rectangle<float> (sceneW, 0.0f, 1.0f, h));
    panelBounds = { sceneW, 0.0f, panelW, h };
    ctaBounds = {};

    const auto x0 = sceneW + 14.0f;
    const auto iw = std::max (panelW - 28.0f, 0.0f);
    constexpr float innerTop = 13.0f;
    const auto ih = std::max (h - 26.0f, 0.0f);
    const auto innerBottom = innerTop + ih;

    const auto headerH = std::min (ih, 14.0f);
    _text (g, "SESSION - " + juce::String ((int) tracks.size()) + " TRACKS", { x0, innerTop, iw, headerH }, mono (9.5f), themeMuted,
           juce::Justification::centredLeft);

    // The body, with the legend's 64 pixels reserved at the bottom.
    const auto bodyTop = std::min (innerTop + headerH + 6.0f, innerBottom);
    auto bodyBottom = std::max (bodyTop, innerBottom - 64.0f);

    int defaultNames = 0;
    for (const auto& t : tracks)
        if (tavrin::isDefaultTrackName (t.name))
            ++defaultNames;

    juce::Rectangle<float> tipArea, maskArea;

    if (defaultNames > 0)
    {
        const auto take = std::min (58.0f, bodyBottom - bodyTop);
        tipArea = { x0, bodyBottom - take, iw, take };
        bodyBottom -= take;
    }

    const auto numLinks = (int) std::min (collisions.size(), (size_t) kMaxLinks);

    if (numLinks > 0)
    {
        const auto take = std::min (bodyBottom - bodyTop, 17.0f * (float) numLinks + 62.0f);
        maskArea = { x0, bodyBottom - take, iw, take };
        bodyBottom -= take;
    }

    listBounds = { x0, bodyTop, iw, bodyBottom - bodyTop };

    // Track list.
    const auto listH = listBounds.getHeight();
    const auto contentH = kRowHeight * (float) tracks.size();
    panelScroll = juce::jlimit (0.0f, std::max (0.0f, contentH - listH), panelScroll);

    {
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (listBounds.getSmallestIntegerContainer());

        const auto now = juce::Time::currentTimeMillis();
        const auto rightX = x0 + iw - 56.0f;
        const auto nameX = x0 + 4.0f + 3.0f + 9.0f + 9.0f;
        const auto nameW = std::max (rightX - 4.0f - nameX, 0.0f);

        for (size_t i = 0; i < tracks.size(); ++i)
        {
            const auto y = listBounds.getY() - panelScroll + kRowHeight * (float) i;

            if (y + kRowHeight <= listBounds.getY() || y >= listBounds.getBottom())
                continue;

            const auto& t = tracks[i];
            const auto raw = juce::Colour ((juce::uint32) t.color | 0xff000000u);
            const auto N = tavrin::normalisedColour (t.color);

            g.setColour (withAlphaByte (raw, t.measured ? 0x80 : 0x40));
            g.fillRect (juce::Rectangle<float> (x0, y + 4.0f, 4.0f, 14.0f));
            g.setColour (t.measured ? N : withAlphaByte (N, 0x59));
            g.fillRoundedRectangle ({ x0 + 7.0f, y + 4.0f, 9.0f, 14.0f }, 2.0f);

            auto name = trackName (t);
            if (t.solo)
                name += " [S]";
            if (t.mute)
                name += " [M]";

            auto nameFont = ui (11.5f);
            if (tavrin::isDefaultTrackName (t.name))
                nameFont = italicOf (nameFont);

            _text (g, name, { nameX, y, nameW, kRowHeight }, nameFont, t.measured ? themeSoft : themeDim,
                   juce::Justification::centredLeft, true);

            if (t.measured)
            {
                _text (g, juce::String (t.measurement.level, 1), { rightX, y, 56.0f, 11.0f }, mono (9.5f), themeMuted,
                       juce::Justification::centredRight);
                _text (g, formatAge (t.at, now), { rightX, y + 11.0f, 56.0f, 11.0f }, mono (9.5f), themeDim,
                       juce::Justification::centredRight);
            }
            else
            {
                _text (g, "- unmeasured -", { rightX, y, 56.0f, kRowHeight }, mono (9.5f), themeDim, juce::Justification::centredRight);
            }
        }
    }

    if (contentH > listH && listH > 0.0f)
    {
        const auto barH = std::max (listH * listH / contentH, 18.0f);
        const auto fraction = panelScroll / (contentH - listH);
        g.setColour (white (0x1f));
        g.fillRoundedRectangle ({ x0 + iw + 6.0f, listBounds.getY() + (listH - barH) * fraction, 3.0f, barH }, 1.5f);
    }

    // Likely masking, with the diagnose button.
    if (! maskArea.isEmpty())
    {
        auto area = maskArea.withTrimmedTop (std::min (4.0f, maskArea.getHeight()));
        const auto titleH = std::min (std::max (maskArea.getHeight() - 8.0f, 0.0f), 16.0f);
        _text (g, "LIKELY MASKING", area.removeFromTop (titleH), mono (9.5f), themeAmber, juce::Justification::centredLeft);

        auto nameOf = [&tracks] (int64_t lomId) -> juce::String
        {
            for (const auto& t : tracks)
                if (t.lomId == lomId)
                    return trackName (t);
            return "?";
        };

        for (int i = 0; i < numLinks; ++i)
        {
            const auto& c = collisions[(size_t) i];
            auto row = area.removeFromTop (std::min (17.0f, area.getHeight()));
            const auto band = row.removeFromRight (std::min (72.0f, row.getWidth()));
            _text (g, nameOf (c.lomIdA) + kTimes + nameOf (c.lomIdB), row, ui (11.0f), themeSoft, juce::Justification::centredLeft, true);
            _text (g, formatFrequency (c.lowHz) + kEnDash + formatFrequency (c.highHz), band, mono (9.0f), themeMuted,
                   juce::Justification::centredRight);
        }

        area.removeFromTop (std::min (6.0f, area.getHeight()));
        const auto button = area.removeFromTop (std::min (28.0f, area.getHeight()));
        ctaBounds = button;

        g.setColour (argb (button.contains (hoverPos) ? 0x4c8b5cf6u : 0x2e8b5cf6u));
        g.fillRoundedRectangle (button, 5.0f);
        g.setColour (themeViolet);
        g.drawRoundedRectangle (button, 5.0f, 1.0f);
        _text (g, kDiagnoseLabel, button, ui (11.5f), juce::Colours::white, juce::Justification::centred);
    }

    // Naming tip.
    if (! tipArea.isEmpty())
    {
        const auto block = juce::Rectangle<float> (x0, tipArea.getY() + 6.0f, iw, std::max (tipArea.getHeight() - 12.0f, 0.0f));
        g.setColour (argb (0x1400d4aau));
        g.fillRoundedRectangle (block, 4.0f);
        g.setColour (argb (0x4000d4aau));
        g.drawRoundedRectangle (block, 4.0f, 1.0f);
        _fittedText (g, tipText (defaultNames), block.reduced (8.0f, 0.0f).withTrimmedTop (4.0f), mono (9.0f), themeSoft,
                     juce::Justification::centredLeft, 4);
    }

    // Legend.
    const auto L = innerTop + ih - std::min (ih, 60.0f);
    g.setColour (themePopup);
    g.fillRect (juce::Rectangle<float> (x0, L, iw, 1.0f));

    const auto rowY = L + 8.0f;
    g.setColour (argb (kRawSwatch));
    g.fillRect (juce::Rectangle<float> (x0, rowY + 1.5f, 9.0f, 9.0f));

    const auto rawText = juce::String ("raw Ableton colour ->");
    const auto legendFont = mono (9.0f);
    const auto rawW = std::min (legendFont.getStringWidthFloat (rawText), 110.0f);
    _text (g, rawText, { x0 + 13.0f, rowY, rawW, 12.0f }, legendFont, themeDim, juce::Justification::centredLeft);

    const auto swatchX = x0 + 13.0f + rawW + 4.0f;
    g.setColour (tavrin::normalisedColourOfHue (5.0f / 6.0f));
    g.fillRoundedRectangle ({ swatchX, rowY + 1.5f, 9.0f, 9.0f }, 2.0f);
    _text (g, "hue kept", { swatchX + 13.0f, rowY, std::max (x0 + iw - swatchX - 13.0f, 0.0f), 12.0f }, legendFont, themeMuted,
           juce::Justification::centredLeft);

    const auto noteTop = rowY + 12.0f + 4.0f;
    _fittedText (g,
                 "LEVEL is a short manual capture, not a gated LUFS-ST reading. Saturation and luminance are normalized: "
                 "tracks stay distinguishable, the scene doesn't turn into a rainbow.",
                 { x0, noteTop, iw, std::max (innerBottom - noteTop, 0.0f) }, legendFont, themeDim, juce::Justification::topLeft, 5);
}
