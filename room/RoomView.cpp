/*
 * Paints the Room: a 3D scene of the store's tracks, a side panel listing them with likely masking
 * pairs and a diagnose button, and a hover card. `paint` splits the width between scene and panel.
 * It renders the scene only when a `SceneKey` changes; the key is built from size, camera, preset,
 * node size, pixel scale and a hash of the tracks. The background, the room and the finished scene
 * are kept in images. Legends and the panel are rebuilt in draw layers on each paint. Every text
 * goes through `_text` or `_fittedText`, which also record it in `drawnTexts`; `sceneTexts` keeps
 * the scene's share so a cached scene restores it. Mouse handlers change the hover point, camera
 * or panel scroll and repaint, as does the store's `onChange`, which the constructor sets and the
 * destructor clears.
 */
#include "room/RoomView.h"

#include "room/RoomGraphics.h"
#include "theme/MakerLinks.h"
#include "theme/TavrinLookAndFeel.h"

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

// The frequencies drawn as lines on the back wall, and the levels in dB drawn as lines across the
// floor.
constexpr float kFrequencyMarks[] = { 50.0f, 100.0f, 250.0f, 500.0f, 1000.0f, 2500.0f, 5000.0f, 10000.0f, 20000.0f };
constexpr int kLevelMarks[] = { 0, -12, -24, -36, -48, -60 };

struct PanMark
{
    float v;
    const char* label;
};

// Pan values from -1 to 1, placed at x = W · v / 2 on the front floor edge.
constexpr PanMark kPanMarks[] = { { -1.0f, "L" }, { -0.5f, "50L" }, { 0.0f, "C" }, { 0.5f, "50R" }, { 1.0f, "R" } };

juce::Colour argb (juce::uint32 value) { return juce::Colour (value); }
juce::Colour white (int alphaByte) { return withAlphaByte (juce::Colours::white, alphaByte); }

juce::Font mono (float height) { return TavrinLookAndFeel::getMonoFont (height); }
juce::Font ui (float height) { return TavrinLookAndFeel::getUIFont (height); }

/** Each channel c of a colour mapped by f. */
template <typename Map>
juce::Colour mapChannels (juce::Colour c, Map f)
{
    // Each mapped channel is rounded and clamped to 0..255; the result is built from red, green
    // and blue only, so it comes out opaque.
    auto channel = [&f] (juce::uint8 v) { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (f ((float) v))); };
    return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()));
}

using tavrin::roomgraphics::drawFittedText;
using tavrin::roomgraphics::drawRoundedRectangle;
using tavrin::roomgraphics::drawText;
using tavrin::roomgraphics::fillRoundedRectangle;
using tavrin::roomgraphics::italicOf;
using tavrin::roomgraphics::strokeLine;
} // namespace

//==============================================================================
RoomView::RoomView (tavrin::RoomTrackStore& storeToUse)
    : store (storeToUse)
{
    // Any change in the store repaints. The destructor clears the callback so the store never
    // calls into a destroyed view.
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
        // One decimal only when that is at least 0.05 away from a whole number. Example: 2500
        // gives "2.5k", 1020 gives "1k" and 1000 gives "1k".
        return (std::abs (k - std::round (k)) >= 0.05 ? juce::String (k, 1) : juce::String ((juce::int64) std::llround (k))) + "k";
    }

    // NaN fails the comparison above and lands here; a non-finite value prints as 0.
    return juce::String (std::isfinite (hz) ? (juce::int64) std::llround (hz) : 0);
}

juce::String RoomView::formatAge (juce::int64 at, juce::int64 now)
{
    // A time below 1 reads as never measured and gives an empty string.
    if (at < 1)
        return {};

    const auto e = now - at;

    // Elapsed milliseconds in whole hours, minutes or seconds, rounded down. Example: 125000 ms
    // gives "2m ago".
    if (e > 3599999)
        return juce::String (e / 3600000) + "h ago";
    if (e > 59999)
        return juce::String (e / 60000) + "m ago";

    return juce::String (e / 1000) + "s ago";
}

juce::String RoomView::formatSide (float v)
{
    // Example: -0.25 gives "25L". Anything that rounds to 0 percent, or a non-finite value, gives
    // "C".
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

//==============================================================================
void RoomView::mouseMove (const juce::MouseEvent& e)
{
    // Each move repaints so the hover card and the button tint follow the pointer.
    hoverPos = e.position;
    repaint();
}

void RoomView::mouseExit (const juce::MouseEvent&)
{
    // A point off the view, so no node or button can match it.
    hoverPos = { -1.0f, -1.0f };
    repaint();
}

void RoomView::mouseDown (const juce::MouseEvent& e)
{
    // The drag start is recorded even on the diagnose button: a drag from it turns the camera.
    dragStart = e.position;
    // The drag reads the total offset from this start, so the camera after a drag depends only on
    // where the pointer is now.
    dragStartYaw = yaw;
    dragStartPitch = pitch;

    // `ctaBounds` comes from the last panel paint and is empty unless the masking section was
    // drawn.
    if (ctaBounds.contains (e.position) && openLink != nullptr)
        openLink (juce::URL (getDiagnoseUrl()));

    repaint();
}

void RoomView::mouseDrag (const juce::MouseEvent& e)
{
    const auto d = e.position - dragStart;
    yaw = tavrin::RoomCamera::yawAfterDrag (dragStartYaw, d.x);
    pitch = tavrin::RoomCamera::pitchAfterDrag (dragStartPitch, d.y);
    // No hover card while the camera turns.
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

    // Wheel up (positive deltaY) scrolls towards the top. The value is left unclamped here;
    // `_paintPanel` clamps it on the next paint.
    panelScroll += -kWheelStep * wheel.deltaY;
    repaint();
}

//==============================================================================
void RoomView::_text (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> bounds, const juce::Font& font,
                      juce::Colour colour, juce::Justification justification, bool ellipsis)
{
    // Each text is drawn and also recorded with its bounds, colour and italic flag, so
    // `drawnTexts` lists everything a paint wrote.
    drawText (g, text, bounds, font, colour, justification, ellipsis);
    drawnTexts.push_back ({ text, bounds, colour, font.isItalic() });
}

void RoomView::_fittedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> bounds, const juce::Font& font,
                            juce::Colour colour, juce::Justification justification, int maxLines)
{
    drawFittedText (g, text, bounds, font, colour, justification, maxLines);
    drawnTexts.push_back ({ text, bounds, colour, font.isItalic() });
}

void RoomView::_text (tavrin::RoomDrawLayer& layer, const juce::String& text, juce::Rectangle<float> bounds, const juce::Font& font,
                      juce::Colour colour, juce::Justification justification, bool ellipsis)
{
    // The layer versions record the text when it is queued; the pixels appear when the layer
    // paints.
    layer.text (text, bounds, font, colour, justification, ellipsis);
    drawnTexts.push_back ({ text, bounds, colour, font.isItalic() });
}

void RoomView::_fittedText (tavrin::RoomDrawLayer& layer, const juce::String& text, juce::Rectangle<float> bounds, const juce::Font& font,
                            juce::Colour colour, juce::Justification justification, int maxLines)
{
    layer.fittedText (text, bounds, font, colour, justification, maxLines);
    drawnTexts.push_back ({ text, bounds, colour, font.isItalic() });
}

//==============================================================================
void RoomView::paint (juce::Graphics& g)
{
    drawnTexts.clear();
    // The card is set again only if `_paintCard` finds a node under the pointer.
    hoverCard.reset();

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // The panel takes its share of the width, capped at the maximum and at the whole width; the
    // scene gets the rest.
    const auto panelW = std::min ({ kPanelShare * w, kMaxPanelWidth, w });
    const auto sceneW = w - panelW;
    sceneBounds = { 0.0f, 0.0f, sceneW, h };

    const auto& tracks = store.tracks();

    // With no tracks nothing is rendered or cached, and every hit area from an earlier paint is
    // dropped.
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
        // Resetting the key makes the next paint with tracks render the scene afresh.
        sceneKey.reset();
        ctaBounds = {};
        panelBounds = { sceneW, 0.0f, panelW, h };
        listBounds = {};
        return;
    }

    // The scene is rendered at physical pixel resolution (at least 1×) and drawn back scaled by 1
    // / scale.
    const auto scale = std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto key = _sceneKey (sceneW, h, scale);
    const auto toView = juce::AffineTransform::scale (1.0f / scale);

    if (! sceneKey.has_value() || ! (*sceneKey == key))
    {
        // While the camera turns, each scene is seen once: it is drawn straight into the target,
        // where its image would be copied whole, and kept in an image only once the camera stays.
        juce::Image direct;

        if (sceneKey.has_value() && sceneKey->differsInCameraOnly (key))
            direct = tavrin::roomgraphics::opaqueImageTarget (g, juce::roundToInt (sceneW * scale), juce::roundToInt (h * scale), toView);

        _renderScene (key, sceneW, h, direct);
    }
    else if (! sceneInImage)
    {
        _renderScene (key, sceneW, h, {});
    }

    if (sceneInImage && sceneImage.isValid())
        tavrin::roomgraphics::drawOpaqueImage (g, sceneImage, toView);

    // Starts from the scene's recorded texts, so they are listed even when the scene came from the
    // cache.
    drawnTexts = sceneTexts;

    {
        // The card is clipped to the scene so it never spills over the panel.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (sceneBounds.getSmallestIntegerContainer());
        _paintCard (g, sceneW, h);
    }

    const auto legendFont = mono (9.5f);
    // Both legend layers are emptied and refilled on every paint, then painted in their own boxes.
    legendLayer.clear();
    _text (legendLayer, "X PAN - Y FREQUENCY - Z VOLUME (LOUDER = FRONT)", { 12.0f, 8.0f, 400.0f, 12.0f }, legendFont, themeMuted,
           juce::Justification::centredLeft);
    _text (legendLayer, "size = frequency range - width = stereo - red ring = cancels in mono", { 12.0f, 22.0f, 400.0f, 12.0f },
           legendFont, themeLineStrong, juce::Justification::centredLeft);
    legendLayer.paint (g, { 12.0f, 8.0f, 400.0f, 26.0f });

    const juce::Rectangle<float> captionBox { sceneW - 220.0f, h - 18.0f, 210.0f, 12.0f };
    captionLayer.clear();
    _text (captionLayer, juce::String (tavrin::roomPresetAt (roomPreset).name) + " - reference scenography", captionBox, legendFont,
           argb (kPresetCaption), juce::Justification::centredRight);
    captionLayer.paint (g, captionBox);

    // The masking pairs come from the last scene render; they are valid because the key covers
    // everything they are found from.
    _paintPanel (g, sceneW, panelW, h, sceneCollisions);
}

bool RoomView::RoomKey::operator== (const RoomKey& o) const noexcept
{
    return width == o.width && height == o.height && preset == o.preset && yaw == o.yaw && pitch == o.pitch && scale == o.scale;
}

bool RoomView::SceneKey::differsInCameraOnly (const SceneKey& o) const noexcept
{
    // Copies the other key with this key's camera: equality then means only yaw or pitch can
    // differ, and the second test requires that one of them does.
    auto sameCamera = o;
    sameCamera.yaw = yaw;
    sameCamera.pitch = pitch;
    return *this == sameCamera && ! (*this == o);
}

bool RoomView::SceneKey::operator== (const SceneKey& o) const noexcept
{
    // The address and count of the track storage are compared as well as the hash. A different
    // buffer counts as a change even when the contents hash the same.
    return width == o.width && height == o.height && preset == o.preset && yaw == o.yaw && pitch == o.pitch
           && nodeSize == o.nodeSize && scale == o.scale && tracksData == o.tracksData && numTracks == o.numTracks
           && tracksHash == o.tracksHash;
}

RoomView::SceneKey RoomView::_sceneKey (float sceneW, float h, float scale) const
{
    const auto& tracks = store.tracks();
    SceneKey key;
    // Sizes are stored in sixteenths of a pixel. Example: a width of 500.03 becomes
    // roundToInt(8000.48) = 8000, so tiny float drift does not force a render.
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
        // The name enters as its 64-bit hash. Floats are mixed as raw bytes, so any change in
        // their bit pattern counts as a change.
        const auto nameHash = t.name.hashCode64();
        const auto& m = t.measurement;
        const float values[] = { t.pan, m.level, m.centroid, m.low, m.high, m.corr, m.balance };
        // Both booleans are packed into one int so they hash as fixed bytes.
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

void RoomView::_renderScene (const SceneKey& key, float sceneW, float h, const juce::Image& direct)
{
    // The key is stored before drawing; `sceneInImage` stays false until the render finishes.
    sceneKey = key;
    sceneInImage = false;
    drawnTexts.clear();
    placedLabels.clear();
    nodeHits.clear();

    // The key covers every value the pairs are found from; the panel reuses them between scenes.
    sceneCollisions = tavrin::findRoomCollisions (tavrin::makeRoomPoints (store.tracks()), tavrin::kCollisionMinScore);

    const auto pixelW = juce::roundToInt (sceneW * key.scale);
    const auto pixelH = juce::roundToInt (h * key.scale);

    // A scene smaller than a pixel draws nothing and releases its image. The key stays set, so the
    // same key does not retry.
    if (pixelW < 1 || pixelH < 1)
    {
        sceneImage = {};
        scene.setImage ({}, key.scale);
        sceneTexts.clear();
        return;
    }

    // The target is used only when its pixel size matches the scene exactly; otherwise the scene
    // goes into `sceneImage`.
    const auto drawsDirect = direct.isValid() && direct.getWidth() == pixelW && direct.getHeight() == pixelH;

    // `sceneImage` is reallocated only when its size changes. It is not cleared, because the
    // background is copied over all of it.
    if (! drawsDirect && (! sceneImage.isValid() || sceneImage.getWidth() != pixelW || sceneImage.getHeight() != pixelH))
        sceneImage = juce::Image (juce::Image::RGB, pixelW, pixelH, false, juce::SoftwareImageType());

    const auto image = drawsDirect ? direct : sceneImage;
    scene.setImage (image, key.scale);
    juce::Graphics g (image);
    // Drawing below is in view units; the transform maps it to physical pixels.
    g.addTransform (juce::AffineTransform::scale (key.scale));

    const auto& tracks = store.tracks();
    const tavrin::RoomCamera camera (tavrin::roomPresetAt (roomPreset), yaw, pitch, sceneBounds);
    const auto nodes = tavrin::buildRoomNodes (tracks, camera, nodeSize);

    // The background depends on the size alone: it is drawn once and copied.
    if (! sceneBackground.isValid() || sceneBackground.getBounds() != image.getBounds() || sceneBackgroundScale != key.scale)
    {
        sceneBackground = juce::Image (juce::Image::RGB, pixelW, pixelH, true, juce::SoftwareImageType());
        sceneBackgroundScale = key.scale;
        sceneBackgroundArgb = tavrin::RoomSceneCanvas::Backdrop();
        juce::Graphics bg (sceneBackground);
        bg.addTransform (juce::AffineTransform::scale (key.scale));
        _paintBackground (bg, sceneBounds);
    }

    // A target with alpha gets the background's pixels as the copy of an opaque image writes
    // them, opaque.
    if (image.getFormat() == juce::Image::ARGB && ! sceneBackgroundArgb.image.isValid())
        sceneBackgroundArgb = tavrin::RoomSceneCanvas::Backdrop (sceneBackground.convertedToFormat (juce::Image::ARGB));

    // The room (its floor, walls, axes and their texts) depends on the camera alone. While the
    // camera turns it is drawn straight into the scene; once a scene is drawn again under a
    // camera that stayed (a track's measurement changed), the room is kept and copied.
    const RoomKey room { key.width, key.height, key.preset, key.yaw, key.pitch, key.scale };

    // Three cases. If the room image exists for this camera and size, it is copied. If the camera
    // is unchanged but no image exists, this is the second scene under that camera: the room is
    // drawn once into `roomImage` and copied. If the camera is new, the key is recorded and the
    // room is drawn straight into the scene.
    if (roomImage.isValid() && roomKey.has_value() && *roomKey == room && roomImage.getBounds() == image.getBounds())
    {
        scene.copyFrom (roomImage);
        // Restores the room's texts so the node labels that follow append to them.
        drawnTexts = roomTexts;
    }
    else if (roomKey.has_value() && *roomKey == room)
    {
        if (roomImage.getBounds() != image.getBounds())
            roomImage = juce::Image (juce::Image::RGB, pixelW, pixelH, false, juce::SoftwareImageType());

        roomCanvas.setImage (roomImage, key.scale);
        roomCanvas.copyFrom (sceneBackground);

        {
            juce::Graphics rg (roomImage);
            rg.addTransform (juce::AffineTransform::scale (key.scale));
            _paintRoom (rg, roomCanvas, camera);
        }

        // `drawnTexts` was cleared at the start of the render, so at this point it holds exactly
        // the room's texts.
        roomTexts = drawnTexts;
        scene.copyFrom (roomImage);
    }
    else
    {
        roomKey = room;
        roomImage = {};
        if (image.getFormat() == juce::Image::ARGB)
            scene.copyFrom (sceneBackgroundArgb);
        else
            scene.copyFrom (sceneBackground);
        _paintRoom (g, scene, camera);
    }

    // Nodes are drawn first, then the links and labels over them.
    for (const auto& node : nodes)
        _paintNode (scene, node);

    _paintLinks (g, scene, nodes, sceneCollisions);
    _paintLabels (g, nodes);

    // Everything the scene wrote, kept for paints that reuse the cached scene.
    sceneTexts = drawnTexts;

    // The target's pixels are not held past the paint.
    sceneInImage = ! drawsDirect;
    scene.setImage (sceneImage, key.scale);
}

void RoomView::_paintBackground (juce::Graphics& g, juce::Rectangle<float> area)
{
    // The vertical gradient from kSceneTop to kSceneBottom spans a few levels per channel: it is
    // drawn as the bands of rows that share a colour, a fraction of the cost of a gradient fill.
    const juce::ColourGradient gradient (argb (kSceneTop), 0.0f, area.getY(), argb (kSceneBottom), 0.0f, area.getBottom(), false);
    const auto height = area.getHeight();
    // Rows round up so a fractional last row is covered too.
    const auto rows = (int) std::ceil (height);

    if (rows < 1)
        return;

    // Each row takes the gradient's colour at its centre.
    auto colourOfRow = [&] (int y) { return gradient.getColourAtPosition (((double) y + 0.5) / (double) height); };

    int bandStart = 0;
    auto bandColour = colourOfRow (0);

    for (int y = 1; y <= rows; ++y)
    {
        // The pass at y == rows uses no colour of its own; it only flushes the last band.
        const auto colour = y < rows ? colourOfRow (y) : juce::Colour();

        if (y == rows || colour != bandColour)
        {
            g.setColour (bandColour);
            // A band's height is cut at the area's height. Example: a height of 100.4 gives 101
            // rows, and the last band ends at 100.4.
            g.fillRect (juce::Rectangle<float> (area.getX(), area.getY() + (float) bandStart, area.getWidth(),
                                                std::min ((float) y, height) - (float) bandStart));
            bandStart = y;
            bandColour = colour;
        }
    }
}

//==============================================================================
void RoomView::_paintRoom (juce::Graphics& g, tavrin::RoomSceneCanvas& canvas, const tavrin::RoomCamera& camera)
{
    const auto& preset = camera.getPreset();
    // The room is centred on the origin: x spans -W/2..W/2, z spans -D/2 (front) to D/2 (back),
    // and y rises from the floor to `kRoomHeight`.
    const auto W = preset.width, D = preset.depth;
    const auto hw = W * 0.5f, hd = D * 0.5f;
    auto P = [&camera] (float x, float y, float z) { return camera.project (x, y, z); };
    const auto axisFont = mono (9.0f);

    // Floor.
    canvas.fill (tavrin::closedPath ({ P (-hw, 0, -hd), P (hw, 0, -hd), P (hw, 0, hd), P (-hw, 0, hd) }), juce::Colour (preset.floorArgb));

    // Depth lines, the nearest brightest, then the width lines.
    for (int i = 0; i <= preset.depthLines; ++i)
    {
        const auto t = (float) i / (float) preset.depthLines;
        const auto z = D * (t - 0.5f);
        // The alpha falls from 0.16 at the front line (t = 0) to 0.07 at the back line (t = 1).
        canvas.line (P (-hw, 0, z), P (hw, 0, z), 1.0f, themeAccent.withAlpha (std::max (0.0f, 0.16f - 0.09f * t)));
    }

    for (int i = 0; i <= preset.widthLines; ++i)
    {
        // Spreads the lines evenly from x = -W/2 to x = W/2.
        const auto x = W * (2.0f * (float) i / (float) preset.widthLines - 1.0f) * 0.5f;
        canvas.line (P (x, 0, -hd), P (x, 0, hd), 1.0f, argb (0x1700d4aau));
    }

    // Back wall.
    const auto wall = tavrin::closedPath ({ P (-hw, 0, hd), P (hw, 0, hd), P (hw, kRoomHeight, hd), P (-hw, kRoomHeight, hd) });
    canvas.fill (wall, white (0x05));
    canvas.stroke (wall, juce::PathStrokeType (1.0f), white (0x0e));

    const auto back = P (0, kRoomHeight, hd);
    _text (g, "BACK - QUIETER", { back.x - 60.0f, back.y - 18.0f, 120.0f, 12.0f }, axisFont, themeLineStrong,
           juce::Justification::centred);

    // Frequency axis on the back vertical edge that is on the left of the screen.
    const auto edgeX = P (-hw, 0, hd).x <= P (hw, 0, hd).x ? -hw : hw;

    for (auto f : kFrequencyMarks)
    {
        // The mark's height on the wall is its unit position from `unitFromFrequency`, scaled to
        // the room height.
        const auto y = kRoomHeight * tavrin::unitFromFrequency (f);
        canvas.line (P (-hw, y, hd), P (hw, y, hd), 1.0f, white (0x0b));

        const auto e = P (edgeX, y, hd);
        _text (g, formatFrequency (f) + " Hz", { e.x - 58.0f, e.y - 6.0f, 52.0f, 12.0f }, axisFont, themeDim,
               juce::Justification::centredRight);
    }

    canvas.line (P (edgeX, 0, hd), P (edgeX, kRoomHeight, hd), 1.0f, white (0x24));
    const auto top = P (edgeX, kRoomHeight, hd);
    _text (g, "FREQUENCY", { top.x - 80.0f, top.y - 20.0f, 74.0f, 12.0f }, axisFont, themeMuted, juce::Justification::centredRight);

    // Volume axis beside the floor edge on the right of the screen (or the left when turned).
    const auto toRight = P (hw, 0, 0).x >= P (-hw, 0, 0).x;
    const auto volumeEdge = toRight ? hw : -hw;
    const auto offset = toRight ? 6.0f : -58.0f;
    const auto align = toRight ? juce::Justification::centredLeft : juce::Justification::centredRight;

    for (auto level : kLevelMarks)
    {
        // Level marks sit at the depth given by `depthFromLevel`, mapped from 0..1 onto -D/2..D/2,
        // the same mapping the depth lines use.
        const auto z = D * (tavrin::depthFromLevel ((float) level) - 0.5f);
        canvas.line (P (-hw, 0, z), P (hw, 0, z), 1.0f, argb (0x1a00d4aau));

        const auto e = P (volumeEdge, 0, z);
        _text (g, juce::String (level) + " dB", { e.x + offset, e.y - 6.0f, 52.0f, 12.0f }, axisFont, themeDim, align);
    }

    const auto volumeEnd = P (volumeEdge, 0, hd);
    _text (g, "VOLUME", { volumeEnd.x + (toRight ? 6.0f : -86.0f), volumeEnd.y - 22.0f, 80.0f, 12.0f }, axisFont, themeMuted, align);

    if (preset.frontBars)
    {
        // Two upright bars at ±0.43 W near the front, drawn only for presets that ask for them.
        for (auto x : { -0.43f * W, 0.43f * W })
            canvas.line (P (x, 0, -0.42f * D), P (x, 0.6325f, -0.42f * D), 8.0f, white (0x12));
    }

    // The monitor line: the front floor edge, glowing.
    const auto frontLeft = P (-hw, 0, -hd);
    const auto frontRight = P (hw, 0, -hd);
    juce::ColourGradient glow (argb (0x4000d4aau), frontLeft, argb (0x4000d4aau), frontRight, false);
    glow.addColour (0.5, themeAccentBright);

    g.setGradientFill (glow);
    strokeLine (g, frontLeft, frontRight, 2.0f);
    canvas.line (frontLeft, frontRight, 6.0f, argb (0x5900f5c8u));
    g.setGradientFill (glow);
    strokeLine (g, frontLeft, frontRight, 2.0f);

    for (const auto& mark : kPanMarks)
    {
        const auto x = W * mark.v * 0.5f;
        const auto hasLabel = mark.label != nullptr && *mark.label != 0;
        const auto foot = P (x, 0, -hd);
        // Labelled marks get a tick twice as tall as unlabelled ones.
        canvas.line (foot, P (x, hasLabel ? 0.069f : 0.0345f, -hd), 1.0f, argb (0x8000f5c8u));

        if (hasLabel)
            _text (g, mark.label, { foot.x - 16.0f, foot.y + 4.0f, 32.0f, 14.0f }, axisFont, themeAccentDeep,
                   juce::Justification::centred);
    }

    const auto front = P (0, 0, -0.52f * D);
    _text (g, "FRONT - LOUDER - MONITOR LINE", { front.x - 100.0f, front.y + 20.0f, 200.0f, 12.0f }, axisFont, themeAccentDeep,
           juce::Justification::centred);
}

void RoomView::_paintNode (tavrin::RoomSceneCanvas& canvas, const tavrin::RoomNode& node)
{
    // Every part of the node is tinted from its track's normalised colour.
    const auto N = tavrin::normalisedColour (node.track->color);

    canvas.fill (node.shadow, withAlphaByte (juce::Colours::black, 0x66));
    canvas.dashedLine (node.bottomPoint, node.floorPoint, 2.0f, 3.0f, 1.0f, withAlphaByte (N, 0x40));

    const auto box = node.hull.getBounds();
    // `lighter` pulls each channel towards 255 and `darker` scales it down. Example: a channel of
    // 100 becomes 140 and 71.
    const auto lighter = mapChannels (N, [] (float c) { return 255.0f - (255.0f - c) * 0.7407407f; });
    const auto darker = mapChannels (N, [] (float c) { return c * 0.7142857f; });
    // A radial gradient (final argument true) from a highlight at 34% across and 28% down the
    // hull's box out to its bottom-right corner.
    canvas.fill (node.hull, juce::ColourGradient (withAlphaByte (lighter, 0x94), box.getX() + 0.34f * box.getWidth(),
                                                  box.getY() + 0.28f * box.getHeight(), withAlphaByte (darker, 0x1f),
                                                  box.getRight(), box.getBottom(), true));

    canvas.stroke (node.hull, juce::PathStrokeType (1.0f), withAlphaByte (N, 0x8c));
    canvas.stroke (node.ring, juce::PathStrokeType (1.0f), white (0x29));

    // A track that partly cancels when summed to mono.
    if (node.corr < 0.0f)
        canvas.dashed (node.hull, 4.0f, 3.0f, 1.5f, argb (0xd9ef4444u));

    juce::Path dot;
    dot.addEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre (node.centroidPoint));
    canvas.fill (dot, mapChannels (N, [] (float c) { return 255.0f - (255.0f - c) * 2.0f / 3.0f; }));
}

void RoomView::_paintLinks (juce::Graphics& g, tavrin::RoomSceneCanvas& canvas, const std::vector<tavrin::RoomNode>& nodes,
                            const std::vector<tavrin::RoomCollision>& collisions)
{
    // A linear search by id; a pair whose track has no node is skipped below.
    auto nodeOf = [&nodes] (int64_t lomId) -> const tavrin::RoomNode*
    {
        for (const auto& n : nodes)
            if (n.track->lomId == lomId)
                return &n;
        return nullptr;
    };

    const auto tagFont = mono (9.5f);

    // At most `kMaxLinks` pairs, taken in the order `collisions` holds them; the panel lists the
    // same count.
    for (size_t i = 0; i < collisions.size() && i < (size_t) kMaxLinks; ++i)
    {
        const auto& c = collisions[i];
        const auto* a = nodeOf (c.lomIdA);
        const auto* b = nodeOf (c.lomIdB);

        if (a == nullptr || b == nullptr)
            continue;

        canvas.dashedLine (a->centre, b->centre, 3.0f, 4.0f, 1.5f,
                           themeAmber.withAlpha (juce::jlimit (0.0f, 1.0f, 0.35f + c.score / 2.0f)));

        const auto mid = (a->centre + b->centre) * 0.5f;
        const auto text = formatFrequency (c.lowHz) + kEnDash + formatFrequency (c.highHz) + " Hz";
        // The tag is the text width plus 10, centred on the midpoint between the two nodes.
        const auto box = juce::Rectangle<float> (tagFont.getStringWidthFloat (text) + 10.0f, 16.0f).withCentre (mid);

        juce::Path tag;
        tag.addRoundedRectangle (box, 3.0f);
        canvas.fill (tag, argb (0xe6141418u));
        canvas.stroke (tag, juce::PathStrokeType (1.0f), themeAmber);
        _text (g, text, box, tagFont, themeAmber, juce::Justification::centred);
    }
}

void RoomView::_paintLabels (juce::Graphics& g, const std::vector<tavrin::RoomNode>& nodes)
{
    nodeHits.clear();
    const auto labelFont = mono (10.0f);

    // Nodes are visited from last to first; `nodeHits` follows this order, and labels placed
    // earlier block later ones.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    {
        const auto& node = *it;
        const auto c = node.centre;
        const auto half = node.halfSize;
        nodeHits.push_back ({ node.track, c, half });

        auto text = tavrin::displayName (*node.track);
        // A long name keeps `kMaxLabelChars - 1` characters plus the ellipsis, so it never exceeds
        // the limit.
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

        // A label goes on the node only when the node is at least 16 tall and the label is no
        // wider than 90% of the node's width.
        if (half.y >= 8.0f && boxW <= 1.8f * half.x)
            candidates[numCandidates++] = { juce::Rectangle<float> (boxW, boxH).withCentre (c), true };

        // Then to the right of the node, to the left of it, and above it, tried in that order.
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

            // The first candidate that fits in the scene and overlaps no placed label wins. If
            // none qualifies the node has no label, but it still counts for hovering.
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
        // The pointer is measured in units of the node's half size, so it is inside the node's
        // ellipse when dx² + dy² ≤ 1. Example: a pointer 6 right of centre on a node 10 wide gives
        // 0.36.
        const auto dx = (hoverPos.x - hit.centre.x) / hit.halfSize.x;
        const auto dy = (hoverPos.y - hit.centre.y) / hit.halfSize.y;

        // Among the nodes under the pointer, the one with the smallest area wins, so a small node
        // overlapped by a larger one can still be reached.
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
    card.title = tavrin::displayName (t);

    // The frequency range is shown only when low < high; otherwise "no range".
    card.volumeLine = "VOLUME " + juce::String (m.level, 1) + " dBFS" + kDot
                      + (m.low < m.high ? formatFrequency (m.low) + kEnDash + formatFrequency (m.high) + " Hz" : juce::String ("no range"))
                      + " (centre " + formatFrequency (m.centroid) + " Hz)";

    auto stereoColour = themeMuted;

    if (m.stereo)
    {
        const auto width = tavrin::stereoWidthFromCorr (m.corr);
        card.stereoLine = "WIDTH " + juce::String (juce::roundToInt (100.0f * width)) + "%" + kDot + "PHASE " + juce::String (m.corr, 2)
                          + kDot + "SITS " + formatSide (m.balance) + " (knob " + formatSide (t.pan) + ")";

        // A negative correlation adds the mono warning and turns the line red.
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

    // The card goes to the right of the node, flips to the left if it would pass 6 short of the
    // scene's edge, and never starts left of 4.
    auto x = c.x + half.x + 12.0f;
    if (x + cardW > sceneW - 6.0f)
        x = c.x - half.x - 12.0f - cardW;
    x = std::max (x, 4.0f);

    // The card sits 30 above the node's centre, held between 4 and h - 58 so its 54 height stays
    // in view.
    const auto y = std::max (4.0f, std::min (c.y - 30.0f, h - 58.0f));
    card.bounds = { x, y, cardW, cardH };

    g.setColour (argb (0xf2141418u));
    fillRoundedRectangle (g, card.bounds, 5.0f);
    g.setColour (withAlphaByte (tavrin::normalisedColour (t.color), 0xb2));
    drawRoundedRectangle (g, card.bounds, 5.0f, 1.0f);

    const auto textW = std::max (cardW - 20.0f, 0.0f);
    _text (g, card.title, { x + 10.0f, y + 5.0f, textW, 16.0f }, titleFont, themeTextBright, juce::Justification::centredLeft);
    _text (g, card.volumeLine, { x + 10.0f, y + 21.0f, textW, 15.0f }, lineFont, themeMuted, juce::Justification::centredLeft);
    _text (g, card.stereoLine, { x + 10.0f, y + 36.0f, textW, 13.0f }, lineFont, stereoColour, juce::Justification::centredLeft);

    // Recorded only when a card was drawn; `paint` reset it beforehand.
    hoverCard = card;
}

//==============================================================================
void RoomView::_paintPanel (juce::Graphics& g, float sceneW, float panelW, float h,
                            const std::vector<tavrin::RoomCollision>& collisions)
{
    const auto& tracks = store.tracks();

    // The panel is laid out and written down in full, then drawn from the image of the last
    // time it was drawn when nothing in it differs.
    auto& panel = panelLayer;
    panel.clear();
    panel.fillRect ({ sceneW, 0.0f, panelW, h }, themePopup);
    panel.fillRect ({ sceneW, 0.0f, 1.0f, h }, themePopup);
    panelBounds = { sceneW, 0.0f, panelW, h };
    // Reset on every paint and set again only when the masking section draws its button.
    ctaBounds = {};

    const auto x0 = sceneW + 14.0f;
    // The content is inset 14 at each side and 13 at the top and bottom.
    const auto iw = std::max (panelW - 28.0f, 0.0f);
    constexpr float innerTop = 13.0f;
    const auto ih = std::max (h - 26.0f, 0.0f);
    const auto innerBottom = innerTop + ih;

    const auto headerH = std::min (ih, 14.0f);
    _text (panel, "SESSION - " + juce::String ((int) tracks.size()) + " TRACKS", { x0, innerTop, iw, headerH }, mono (9.5f), themeMuted,
           juce::Justification::centredLeft);

    // The body, with the legend's 64 pixels reserved at the bottom.
    const auto bodyTop = std::min (innerTop + headerH + 6.0f, innerBottom);
    // The body never ends above its own top, even when the view is too short for the 64 reserved.
    auto bodyBottom = std::max (bodyTop, innerBottom - 64.0f);

    int defaultNames = 0;
    for (const auto& t : tracks)
        if (tavrin::isDefaultTrackName (t.name))
            ++defaultNames;

    juce::Rectangle<float> tipArea, maskArea;

    if (defaultNames > 0)
    {
        // The naming tip takes up to 58 from the bottom of the body, and the list shrinks by that
        // much.
        const auto take = std::min (58.0f, bodyBottom - bodyTop);
        tipArea = { x0, bodyBottom - take, iw, take };
        bodyBottom -= take;
    }

    const auto numLinks = (int) std::min (collisions.size(), (size_t) kMaxLinks);

    if (numLinks > 0)
    {
        // The masking section needs 17 per pair plus 62, capped at what is left of the body.
        // Example: 3 pairs take 113.
        const auto take = std::min (bodyBottom - bodyTop, 17.0f * (float) numLinks + 62.0f);
        maskArea = { x0, bodyBottom - take, iw, take };
        bodyBottom -= take;
    }

    listBounds = { x0, bodyTop, iw, bodyBottom - bodyTop };

    // Track list.
    const auto listH = listBounds.getHeight();
    const auto contentH = kRowHeight * (float) tracks.size();
    // Scroll is clamped so the last row can reach the bottom but no further. Example: content 400
    // in a list 250 tall allows 0..150.
    panelScroll = juce::jlimit (0.0f, std::max (0.0f, contentH - listH), panelScroll);

    {
        // Rows cut by scrolling are clipped at the list's edges.
        panel.clip (listBounds.getSmallestIntegerContainer().toFloat());

        const auto now = juce::Time::currentTimeMillis();
        const auto rightX = x0 + iw - 56.0f;
        // The name starts after the 4-wide stripe, a 3 gap, the 9-wide swatch and a 9 gap.
        const auto nameX = x0 + 4.0f + 3.0f + 9.0f + 9.0f;
        const auto nameW = std::max (rightX - 4.0f - nameX, 0.0f);

        const auto nameFont = ui (11.5f);
        const auto defaultNameFont = italicOf (nameFont);

        for (size_t i = 0; i < tracks.size(); ++i)
        {
            const auto y = listBounds.getY() - panelScroll + kRowHeight * (float) i;

            // Rows lying wholly outside the list are skipped.
            if (y + kRowHeight <= listBounds.getY() || y >= listBounds.getBottom())
                continue;

            const auto& t = tracks[i];
            // The raw colour is forced opaque by setting its alpha byte.
            const auto raw = juce::Colour ((juce::uint32) t.color | 0xff000000u);
            const auto N = tavrin::normalisedColour (t.color);

            // Measured tracks are drawn stronger than unmeasured ones.
            panel.fillRect ({ x0, y + 4.0f, 4.0f, 14.0f }, withAlphaByte (raw, t.measured ? 0x80 : 0x40));
            panel.fillRounded ({ x0 + 7.0f, y + 4.0f, 9.0f, 14.0f }, 2.0f, t.measured ? N : withAlphaByte (N, 0x59));

            auto name = tavrin::displayName (t);
            if (t.solo)
                name += " [S]";
            if (t.mute)
                name += " [M]";

            // Default names are set in italics, matching the tip's wording.
            _text (panel, name, { nameX, y, nameW, kRowHeight }, tavrin::isDefaultTrackName (t.name) ? defaultNameFont : nameFont,
                   t.measured ? themeSoft : themeDim, juce::Justification::centredLeft, true);

            if (t.measured)
            {
                _text (panel, juce::String (t.measurement.level, 1), { rightX, y, 56.0f, 11.0f }, mono (9.5f), themeMuted,
                       juce::Justification::centredRight);
                _text (panel, formatAge (t.at, now), { rightX, y + 11.0f, 56.0f, 11.0f }, mono (9.5f), themeDim,
                       juce::Justification::centredRight);
            }
            else
            {
                _text (panel, "- unmeasured -", { rightX, y, 56.0f, kRowHeight }, mono (9.5f), themeDim, juce::Justification::centredRight);
            }
        }

        panel.unclip();
    }

    if (contentH > listH && listH > 0.0f)
    {
        // The thumb's height is proportional to the visible share, at least 18. Example: a list
        // 250 tall over content 500 gives 125, moved by scroll / (500 - 250).
        const auto barH = std::max (listH * listH / contentH, 18.0f);
        const auto fraction = panelScroll / (contentH - listH);
        panel.fillRounded ({ x0 + iw + 6.0f, listBounds.getY() + (listH - barH) * fraction, 3.0f, barH }, 1.5f, white (0x1f));
    }

    // Likely masking, with the diagnose button.
    if (! maskArea.isEmpty())
    {
        // Each piece is taken from the top of what remains and capped at the remaining height, so
        // nothing goes negative when space runs short.
        auto area = maskArea.withTrimmedTop (std::min (4.0f, maskArea.getHeight()));
        const auto titleH = std::min (std::max (maskArea.getHeight() - 8.0f, 0.0f), 16.0f);
        _text (panel, "LIKELY MASKING", area.removeFromTop (titleH), mono (9.5f), themeAmber, juce::Justification::centredLeft);

        auto nameOf = [&tracks] (int64_t lomId) -> juce::String
        {
            for (const auto& t : tracks)
                if (t.lomId == lomId)
                    return tavrin::displayName (t);
            // "?" for a pair whose track is no longer in the store.
            return "?";
        };

        for (int i = 0; i < numLinks; ++i)
        {
            const auto& c = collisions[(size_t) i];
            auto row = area.removeFromTop (std::min (17.0f, area.getHeight()));
            const auto band = row.removeFromRight (std::min (72.0f, row.getWidth()));
            _text (panel, nameOf (c.lomIdA) + kTimes + nameOf (c.lomIdB), row, ui (11.0f), themeSoft, juce::Justification::centredLeft, true);
            _text (panel, formatFrequency (c.lowHz) + kEnDash + formatFrequency (c.highHz), band, mono (9.0f), themeMuted,
                   juce::Justification::centredRight);
        }

        area.removeFromTop (std::min (6.0f, area.getHeight()));
        const auto button = area.removeFromTop (std::min (28.0f, area.getHeight()));
        // The hit area `mouseDown` tests to open the diagnose link.
        ctaBounds = button;

        // Brighter while the last pointer position lies over the button.
        panel.fillRounded (button, 5.0f, argb (button.contains (hoverPos) ? 0x4c8b5cf6u : 0x2e8b5cf6u));
        panel.drawRounded (button, 5.0f, 1.0f, themeViolet);
        _text (panel, kDiagnoseLabel, button, ui (11.5f), juce::Colours::white, juce::Justification::centred);
    }

    // Naming tip.
    if (! tipArea.isEmpty())
    {
        // The tip block is inset 6 from the top and bottom of its area.
        const auto block = juce::Rectangle<float> (x0, tipArea.getY() + 6.0f, iw, std::max (tipArea.getHeight() - 12.0f, 0.0f));
        panel.fillRounded (block, 4.0f, argb (0x1400d4aau));
        panel.drawRounded (block, 4.0f, 1.0f, argb (0x4000d4aau));
        _fittedText (panel, tipText (defaultNames), block.reduced (8.0f, 0.0f).withTrimmedTop (4.0f), mono (9.0f), themeSoft,
                     juce::Justification::centredLeft, 4);
    }

    // Legend.
    const auto L = innerTop + ih - std::min (ih, 60.0f);
    panel.fillRect ({ x0, L, iw, 1.0f }, themePopup);

    const auto rowY = L + 8.0f;
    panel.fillRect ({ x0, rowY + 1.5f, 9.0f, 9.0f }, argb (kRawSwatch));

    const auto rawText = juce::String ("raw Ableton colour ->");
    const auto legendFont = mono (9.0f);
    // The label's width is capped at 110 so the swatch after it stays in the panel.
    const auto rawW = std::min (legendFont.getStringWidthFloat (rawText), 110.0f);
    _text (panel, rawText, { x0 + 13.0f, rowY, rawW, 12.0f }, legendFont, themeDim, juce::Justification::centredLeft);

    const auto swatchX = x0 + 13.0f + rawW + 4.0f;
    panel.fillRounded ({ swatchX, rowY + 1.5f, 9.0f, 9.0f }, 2.0f, tavrin::normalisedColourOfHue (5.0f / 6.0f));
    _text (panel, "hue kept", { swatchX + 13.0f, rowY, std::max (x0 + iw - swatchX - 13.0f, 0.0f), 12.0f }, legendFont, themeMuted,
           juce::Justification::centredLeft);

    const auto noteTop = rowY + 12.0f + 4.0f;
    _fittedText (panel,
                 "LEVEL is a short manual capture, not a gated LUFS-ST reading. Saturation and luminance are normalized: "
                 "tracks stay distinguishable, the scene doesn't turn into a rainbow.",
                 { x0, noteTop, iw, std::max (innerBottom - noteTop, 0.0f) }, legendFont, themeDim, juce::Justification::topLeft, 5);

    // Everything queued in the panel layer is drawn in one go over the panel's area.
    panel.paint (g, juce::Rectangle<float> (sceneW, 0.0f, panelW, h));
}
