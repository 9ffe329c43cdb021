#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** The frame around the analysis tabs: header with logo, title, audio context and the
    loudness/peak readouts, the tab bar, the band behind the active tab's control strip, and
    the status bar with a hint and the call-to-action pill. Below 240 px of height only the tab
    bar and the content remain.

    The chrome does not own the tabs' components; their owner must outlive their use here.
*/
class ScopeAppChrome : public juce::Component
{
public:
    static constexpr int kCompactBelowHeight = 240;
    static constexpr int kHeaderHeight = 46;
    static constexpr int kTabBarHeight = 40;
    static constexpr int kStripHeight = 52;
    static constexpr int kStatusHeight = 31;

    ScopeAppChrome();
    ~ScopeAppChrome() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void addTab (const juce::String& name, juce::Component& content, juce::Component* controls, bool isNew);
    void setActiveTab (int index);

    /** The header's and status bar's texts; each repaints its band only when the text changes. */
    void setContextText (const juce::String& text);
    void setLoudnessText (const juce::String& text);
    void setPeakText (const juce::String& text);
    void setHintText (const juce::String& text);

    /** Called when the call-to-action pill is clicked; empty leaves the pill inert. */
    std::function<void()> onCtaClicked;

    int getNumTabs() const noexcept { return (int) tabs.size(); }
    int getActiveTab() const noexcept { return activeTab; }
    int getHoveredTab() const noexcept { return hoveredTab; }
    bool isCtaHovered() const noexcept { return ctaHovered; }
    juce::Rectangle<int> getTabBounds (int index) const;
    juce::Rectangle<int> getCtaBounds() const noexcept { return ctaBounds; }
    float getPulsePhase() const noexcept { return pulsePhase; }
    const juce::String& getContextText() const noexcept { return contextText; }
    const juce::String& getLoudnessText() const noexcept { return loudnessText; }
    const juce::String& getPeakText() const noexcept { return peakText; }
    const juce::String& getHintText() const noexcept { return hintText; }
    bool isFullLayout() const noexcept { return getHeight() >= kCompactBelowHeight; }

    /** The call-to-action label. */
    static constexpr const char* kCtaLabel = "Tavrin - AI mixing assistant";

private:
    struct Tab
    {
        juce::String name;
        juce::Component* content = nullptr;
        juce::Component* controls = nullptr;
        bool isNew = false;
        juce::Rectangle<int> bounds;
    };

    class PulseTimer : public juce::Timer
    {
    public:
        explicit PulseTimer (ScopeAppChrome& ownerToTick) : owner (ownerToTick) {}
        ~PulseTimer() override { stopTimer(); }
        void timerCallback() override;

    private:
        ScopeAppChrome& owner;
    };

    /** Where the bands lie at the current size: the tab bar from T, TB high; the status bar
        from S, SB high (0 in the compact layout); the strip band sh high above it. */
    struct Bands
    {
        int T = 0, TB = 0, SB = 0, S = 0, sh = 0;
    };

    Bands _bands() const noexcept;
    void _measureTexts();
    void _paintHeader (juce::Graphics&, int W);
    void _paintTabBar (juce::Graphics&, int W, int T, int TB);
    void _paintStatusBar (juce::Graphics&, int W, int S, int SB);
    void _repaintHeader();
    void _pulse();

    std::vector<Tab> tabs;
    int activeTab = 0;
    int hoveredTab = -1;
    juce::String contextText;
    juce::String loudnessText;
    juce::String peakText;
    juce::String hintText;
    juce::Rectangle<int> ctaBounds;
    bool ctaHovered = false;
    PulseTimer pulseTimer { *this };
    float pulsePhase = 0.0f;

    // Widths of the fixed texts, measured once by resized() rather than on every paint: the
    // chrome is painted under every repaint of the views, which are not opaque.
    float tpLabelWidth = 0.0f, lufsLabelWidth = 0.0f;
    std::vector<float> titleAdvances;
    float titleLettersWidth = 0.0f;
    int ctaPillWidth = 0;

    // The title's glyphs, laid out for the x they were last drawn at (-1: not yet laid out).
    juce::GlyphArrangement titleGlyphs;
    float titleGlyphsX = -1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeAppChrome)
};
