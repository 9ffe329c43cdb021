#pragma once

#include "room/RoomCamera.h"
#include "room/RoomDrawLayer.h"
#include "room/RoomSceneCanvas.h"
#include "room/model/RoomTrackStore.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

/** The Room tab: the session as a small 3-D room seen in perspective, with one translucent node
    per measured track, links between tracks that likely mask each other, labels and a hover
    card, and a side panel listing the session's tracks, the likely masking pairs with a link to
    the maker's diagnosis page, a naming tip and a colour legend.

    It reads the store at every paint and never writes it. The camera orbits by dragging, resets
    on a double-click; the wheel scrolls the panel's track list. Layout is computed at paint
    time; `nodeHits`, `panelBounds` and `ctaBounds` carry it to the next mouse events.
*/
class RoomView : public juce::Component
{
public:
    /** One drawn node, for hovering: the hull's bounding-box centre and half size. */
    struct NodeHit
    {
        const tavrin::RoomTrackState* track = nullptr;
        juce::Point<float> centre;
        juce::Point<float> halfSize;
    };

    /** A text as the last paint drew it (what, where, how), for inspection. */
    struct DrawnText
    {
        juce::String text;
        juce::Rectangle<float> bounds;
        juce::Colour colour;
        bool italic = false;
    };

    /** A node label as the last paint placed it. */
    struct PlacedLabel
    {
        const tavrin::RoomTrackState* track = nullptr;
        juce::String text;
        juce::Rectangle<float> bounds;
        bool onNode = false;
    };

    /** The hover card as the last paint drew it. */
    struct HoverCard
    {
        const tavrin::RoomTrackState* track = nullptr;
        juce::String title, volumeLine, stereoLine;
        juce::Rectangle<float> bounds;
    };

    static constexpr float kPanelShare = 0.32f;
    static constexpr float kMaxPanelWidth = 266.0f;
    static constexpr float kRowHeight = 22.0f;
    static constexpr float kWheelStep = 120.0f;
    static constexpr int kMaxLinks = 3;
    static constexpr int kMaxLabelChars = 18;

    /** Appended to the maker's web page by the diagnose button. */
    static constexpr const char* kRoomCollisionQuery = "?utm_source=kelvra&utm_medium=plugin&utm_campaign=room_collision";

    static constexpr const char* kEmptySessionText = "Connect Tavrin Remote Script to see your session";

    explicit RoomView (tavrin::RoomTrackStore& store);
    ~RoomView() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    // Scene settings, written by the control strip and the mouse.
    int roomPreset = 0;
    float nodeSize = tavrin::RoomCamera::kDefaultNodeSize;
    float yaw = tavrin::RoomCamera::kDefaultYaw;
    float pitch = tavrin::RoomCamera::kDefaultPitch;

    juce::Point<float> dragStart;
    float dragStartYaw = 0.0f, dragStartPitch = 0.0f;
    juce::Point<float> hoverPos { -1.0f, -1.0f };
    float panelScroll = 0.0f;
    juce::Rectangle<float> panelBounds;
    juce::Rectangle<float> ctaBounds;
    std::vector<NodeHit> nodeHits;

    /** Opens a web address; the default launches the system's browser. */
    std::function<void (const juce::URL&)> openLink = [] (const juce::URL& url) { url.launchInDefaultBrowser(); };

    /** The address the diagnose button opens. */
    static juce::String getDiagnoseUrl();

    /** 2.5k, 10k, 250: thousands with one decimal unless it is within 0.05 of a whole number. */
    static juce::String formatFrequency (float hz);

    /** "12s ago", "3m ago", "2h ago"; empty for a time stamp below 1. */
    static juce::String formatAge (juce::int64 at, juce::int64 now);

    /** "C", "30L", "100R". */
    static juce::String formatSide (float v);

    /** The naming tip for a number of default names. */
    static juce::String tipText (int count);

    /** What the last paint drew. */
    const std::vector<DrawnText>& getDrawnTexts() const noexcept { return drawnTexts; }
    const std::vector<PlacedLabel>& getPlacedLabels() const noexcept { return placedLabels; }
    const std::optional<HoverCard>& getHoverCard() const noexcept { return hoverCard; }
    juce::Rectangle<float> getSceneBounds() const noexcept { return sceneBounds; }
    juce::Rectangle<float> getListBounds() const noexcept { return listBounds; }

    /** The last paint drew its scene straight into the target (the camera had turned). */
    bool drewSceneIntoTarget() const noexcept { return sceneKey.has_value() && ! sceneInImage; }

private:
    /** What the drawn scene depends on: when it is unchanged, a repaint (a hover, the panel's
        ages) reuses the scene's image instead of drawing the room and its nodes again.
    */
    struct SceneKey
    {
        int width = 0, height = 0, preset = 0;
        float yaw = 0.0f, pitch = 0.0f, nodeSize = 0.0f, scale = 1.0f;
        const void* tracksData = nullptr;   // track pointers of the last build stay valid
        size_t numTracks = 0;
        juce::uint64 tracksHash = 0;

        bool operator== (const SceneKey&) const noexcept;

        /** The same scene seen from another camera. */
        bool differsInCameraOnly (const SceneKey&) const noexcept;
    };

    /** What the room under the nodes depends on. */
    struct RoomKey
    {
        int width = 0, height = 0, preset = 0;
        float yaw = 0.0f, pitch = 0.0f, scale = 1.0f;

        bool operator== (const RoomKey&) const noexcept;
    };

    SceneKey _sceneKey (float sceneW, float h, float scale) const;
    /** Draws the scene into its image, or into `direct` when that is valid and of its size. */
    void _renderScene (const SceneKey& key, float sceneW, float h, const juce::Image& direct);
    void _paintBackground (juce::Graphics&, juce::Rectangle<float> area);
    void _paintRoom (juce::Graphics&, tavrin::RoomSceneCanvas&, const tavrin::RoomCamera&);
    void _paintNode (tavrin::RoomSceneCanvas&, const tavrin::RoomNode&);
    void _paintLinks (juce::Graphics&, tavrin::RoomSceneCanvas&, const std::vector<tavrin::RoomNode>&,
                      const std::vector<tavrin::RoomCollision>&);
    void _paintLabels (juce::Graphics&, const std::vector<tavrin::RoomNode>&);
    void _paintCard (juce::Graphics&, float sceneW, float h);
    void _paintPanel (juce::Graphics&, float sceneW, float panelW, float h, const std::vector<tavrin::RoomCollision>&);
    void _text (juce::Graphics&, const juce::String& text, juce::Rectangle<float> bounds, const juce::Font& font,
                juce::Colour colour, juce::Justification justification, bool ellipsis = false);
    void _fittedText (juce::Graphics&, const juce::String& text, juce::Rectangle<float> bounds, const juce::Font& font,
                      juce::Colour colour, juce::Justification justification, int maxLines);
    void _text (tavrin::RoomDrawLayer&, const juce::String& text, juce::Rectangle<float> bounds, const juce::Font& font,
                juce::Colour colour, juce::Justification justification, bool ellipsis = false);
    void _fittedText (tavrin::RoomDrawLayer&, const juce::String& text, juce::Rectangle<float> bounds, const juce::Font& font,
                      juce::Colour colour, juce::Justification justification, int maxLines);

    tavrin::RoomTrackStore& store;

    std::vector<DrawnText> drawnTexts;
    std::vector<PlacedLabel> placedLabels;
    std::optional<HoverCard> hoverCard;
    juce::Rectangle<float> sceneBounds, listBounds;

    std::optional<SceneKey> sceneKey;
    bool sceneInImage = false;     // the last scene drawn is in sceneImage (not only in a target)
    juce::Image sceneImage;
    tavrin::RoomSceneCanvas scene;
    juce::Image sceneBackground;   // the scene's gradient, drawn once per size and scale
    tavrin::RoomSceneCanvas::Backdrop sceneBackgroundArgb;   // its opaque pixels, for targets with alpha
    float sceneBackgroundScale = 0.0f;
    std::optional<RoomKey> roomKey;
    tavrin::RoomSceneCanvas roomCanvas;
    juce::Image roomImage;         // the background and the room, drawn again when the camera moves
    std::vector<DrawnText> roomTexts;
    std::vector<DrawnText> sceneTexts;
    std::vector<tavrin::RoomCollision> sceneCollisions;

    // The side panel and the legend over the scene, each drawn again only when what it shows
    // changes.
    tavrin::RoomDrawLayer panelLayer { true }, legendLayer { false }, captionLayer { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoomView)
};
