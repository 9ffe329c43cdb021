/*
 * Draws the frame around a set of tabbed views: a header with logo, letter-spaced title, context
 * text and peak and loudness readouts; a tab bar with clickable tabs, "NEW" badges and a pulsing
 * dot; and a status bar with a hint and a call-to-action pill above which the active tab's control
 * strip sits. `isFullLayout()` picks between the full layout and a compact one that keeps only the
 * tab bar, at the top. `resized` places the tab views, their controls, the tab boxes and the pill,
 * measuring fixed texts once. `paint` draws only the bands the clip reaches, so the text setters
 * and the 50 ms pulse timer each repaint just their own rows.
 */
#include "editor/ScopeAppChrome.h"

#include "theme/ScopeFonts.h"
#include "theme/SoftwareTarget.h"

namespace
{
using kelvra::ScopeFonts;

constexpr float kTabFontHeight = 12.5f;
// In the full layout the tab bar sits right under the header and the content under both; the
// bottom reserve holds the control strip and the status bar.
constexpr int kTabBarTopFull = ScopeAppChrome::kHeaderHeight;
constexpr int kContentTopFull = ScopeAppChrome::kHeaderHeight + ScopeAppChrome::kTabBarHeight;
constexpr int kBottomReserveFull = ScopeAppChrome::kStripHeight + ScopeAppChrome::kStatusHeight;
constexpr int kMargin = 14;
constexpr int kCtaHeight = 22;
// 32 ticks of 50 ms make one pulse cycle last 1.6 s.
constexpr int kPulseTicksPerCycle = 32;
constexpr int kPulseIntervalMs = 50;
constexpr int kPulseRepaintWidth = 60;
constexpr float kTitleHeight = 13.0f;
// With a 13 px title font this adds 0.13 * 13 = 1.69 px after each letter.
constexpr float kTitleTracking = 0.13f;   // of the font height, after each letter

const juce::Colour kHeaderTop    { 0xff17171cu };
const juce::Colour kHeaderBottom { 0xff141418u };
const juce::Colour kRule         { 0xff1a1a1fu };
const juce::Colour kLabelGrey    { 0xff52525bu };
const juce::Colour kPeakColour   { 0xff00f5c8u };
const juce::Colour kBright       { 0xfffafafau };
const juce::Colour kDivider      { 0xff27272au };
const juce::Colour kBarFill      { 0xff111114u };
const juce::Colour kTabHovered   { 0xffd4d4d8u };
const juce::Colour kTabIdle      { 0xff71717au };
const juce::Colour kBadgeOutline { 0x4700d4aau };
const juce::Colour kBadgeText    { 0xff00a88au };
const juce::Colour kUnderline    { 0xff00d4aau };
const juce::Colour kFpsText      { 0xff3f3f46u };
const juce::Colour kStatusFill   { 0xff0d0d10u };
const juce::Colour kViolet       { 0xff8b5cf6u };
const juce::Colour kCtaText      { 0xffa78bfau };
const juce::Colour kContentFill  { 0xff0a0a0du };

// One bar of the logo: its x offset from the logo's left edge, its height in pixels, and its
// colour.
struct Logo
{
    int xOffset, height;
    juce::uint32 argb;
};
// Bars are 3 px wide at 5 px steps, so the four span 18 of the 20 px the header reserves for the
// logo.
constexpr Logo kLogoBars[] = { { 0, 7, 0xff00a88au }, { 5, 15, 0xff00d4aau }, { 10, 11, 0xff00f5c8u }, { 15, 5, 0xff00a88au } };

const juce::String kTitle ("KELVRA");
const juce::String kTpLabel ("TP");
const juce::String kLufsLabel ("LUFS-S");

// The same font objects serve measuring in `_measureTexts` and drawing in `paint`, so measured
// widths match what is drawn.
juce::Font readoutLabelFont() { return ScopeFonts::mono (10.0f); }
juce::Font titleFont()        { return ScopeFonts::display (kTitleHeight); }
juce::Font ctaFont()          { return ScopeFonts::body (10.5f); }

/** Draws one header readout ("TP" or "LUFS-S", labelWidth wide) right-aligned into the space R;
    returns its width. */
float drawReadout (juce::Graphics& g, float R, float maxWidth, const juce::String& label, float labelWidth,
                   const juce::String& value, juce::Colour valueColour)
{
    // R is the free width measured from the left margin, so x = R + kMargin - e puts the readout's
    // right edge at R + kMargin. Example: W = 400 gives R = 372; the peak readout takes e = 70 and
    // starts at x = 316, ending at 386 = W - kMargin.
    const auto e = juce::jmin (R, maxWidth);
    const auto x = R + (float) kMargin - e;
    // The label gets its measured width plus a 6 px gap, never more than the whole readout; the
    // value gets the rest.
    const auto lw = juce::jmin (e, labelWidth + 6.0f);

    g.setFont (readoutLabelFont());
    g.setColour (kLabelGrey);
    g.drawText (label, juce::Rectangle<float> (x, 0.0f, lw, 46.0f), juce::Justification::centredLeft, false);

    g.setFont (ScopeFonts::mono (15.0f));
    g.setColour (valueColour);
    g.drawText (value, juce::Rectangle<float> (x + lw, 0.0f, e - lw, 46.0f), juce::Justification::centredLeft, false);
    return e;
}
} // namespace

ScopeAppChrome::ScopeAppChrome()
{
    // Every pixel is painted in both layouts, so whatever lies behind need not be.
    setOpaque (true);
    // The pulse runs from construction on, whatever the layout.
    pulseTimer.startTimer (kPulseIntervalMs);
}

ScopeAppChrome::~ScopeAppChrome()
{
    // Stopped here so the timer can no longer call `_pulse` on a component being destroyed.
    pulseTimer.stopTimer();
}

juce::Rectangle<int> ScopeAppChrome::getTabBounds (int index) const
{
    // An index out of range yields an empty rectangle rather than failing.
    return juce::isPositiveAndBelow (index, (int) tabs.size()) ? tabs[(size_t) index].bounds : juce::Rectangle<int>();
}

void ScopeAppChrome::addTab (const juce::String& name, juce::Component& content, juce::Component* controls, bool isNew)
{
    // Only pointers are kept: the caller must keep the content and controls alive for as long as
    // this component holds them. Both are added hidden; `setActiveTab` and `resized` decide what
    // shows.
    tabs.push_back ({ name, &content, controls, isNew, {} });
    addChildComponent (content);

    if (controls != nullptr)
        addChildComponent (controls);

    // The first tab becomes active at once; later ones only need their boxes laid out.
    if (tabs.size() == 1)
        setActiveTab (0);
    else
        resized();
}

void ScopeAppChrome::setActiveTab (int index)
{
    // An index out of range leaves the active tab unchanged.
    if (! juce::isPositiveAndBelow (index, (int) tabs.size()))
        return;

    activeTab = index;

    for (size_t k = 0; k < tabs.size(); ++k)
        tabs[k].content->setVisible ((int) k == index);

    // resized() shows the active tab's strip, in the full layout only.
    resized();
    repaint();
}

void ScopeAppChrome::_repaintHeader()
{
    repaint (0, 0, getWidth(), juce::jmin (getHeight(), kHeaderHeight));
}

void ScopeAppChrome::setContextText (const juce::String& text)
{
    // Setting the same text again costs no repaint.
    if (text == contextText)
        return;

    contextText = text;
    _repaintHeader();
}

void ScopeAppChrome::setLoudnessText (const juce::String& text)
{
    if (text == loudnessText)
        return;

    loudnessText = text;
    _repaintHeader();
}

void ScopeAppChrome::setPeakText (const juce::String& text)
{
    if (text == peakText)
        return;

    peakText = text;
    _repaintHeader();
}

void ScopeAppChrome::setHintText (const juce::String& text)
{
    if (text == hintText)
        return;

    hintText = text;
    // Only the bottom status rows are repainted, clamped so a short component repaints no more
    // than its height.
    const auto h = juce::jmin (getHeight(), kStatusHeight);
    repaint (0, getHeight() - h, getWidth(), h);
}

// Bands are handed out top-down from the height: header (none in the compact layout), tab bar,
// status bar, then the strip above it, each clamped to the rows still free, so a short component
// squeezes the lower bands to zero. S is the status bar's top, H when there is none; the compact
// layout has no status bar or strip.
ScopeAppChrome::Bands ScopeAppChrome::_bands() const noexcept
{
    const auto H = getHeight();
    const auto full = isFullLayout();

    Bands b;
    b.T = full ? kHeaderHeight : 0;
    b.TB = juce::jmax (0, juce::jmin (H - b.T, kTabBarHeight));
    b.SB = full ? juce::jmax (0, juce::jmin (H - b.T - b.TB, kStatusHeight)) : 0;
    b.S = H - b.SB;
    b.sh = full ? juce::jmax (0, juce::jmin (H - b.T - b.TB - b.SB, kStripHeight)) : 0;
    return b;
}

// Measures the texts that never change: both readout labels, each title letter's advance for the
// hand letter-spacing in `_paintHeader`, and the pill width as its label plus 46 px for the dot,
// arrow and padding.
void ScopeAppChrome::_measureTexts()
{
    const auto labelFont = readoutLabelFont();
    tpLabelWidth = ScopeFonts::stringWidth (labelFont, kTpLabel);
    lufsLabelWidth = ScopeFonts::stringWidth (labelFont, kLufsLabel);

    const auto font = titleFont();
    titleAdvances.clear();
    titleLettersWidth = 0.0f;

    for (auto c : kTitle)
    {
        titleAdvances.push_back (font.getStringWidthFloat (juce::String::charToString (c)));
        titleLettersWidth += titleAdvances.back();
    }

    ctaPillWidth = juce::roundToInt (ScopeFonts::stringWidth (ctaFont(), kCtaLabel)) + 46;
}

void ScopeAppChrome::resized()
{
    const auto W = getWidth();
    const auto H = getHeight();
    const auto full = isFullLayout();

    // Clamping both to the height keeps contentHeight at zero or more on any height.
    const auto contentTop = juce::jmin (H, full ? kContentTopFull : kTabBarHeight);
    const auto bottomReserve = juce::jmin (H - contentTop, full ? kBottomReserveFull : 0);
    const auto contentHeight = H - contentTop - bottomReserve;

    // The strip sits directly above the status bar and has no height in the compact layout.
    const auto stripBottom = H - juce::jmin (H, full ? kStatusHeight : 0);
    const auto stripHeight = juce::jmax (0, juce::jmin (stripBottom, full ? kStripHeight : 0));
    const auto stripTop = stripBottom - stripHeight;

    for (size_t k = 0; k < tabs.size(); ++k)
    {
        auto& tab = tabs[k];
        tab.content->setBounds (0, contentTop, W, contentHeight);

        if (tab.controls != nullptr)
        {
            tab.controls->setBounds (kMargin, stripTop, juce::jmax (W - 2 * kMargin, 0), stripHeight);
            // Controls show only in the full layout and only for the active tab.
            tab.controls->setVisible (full && (int) k == activeTab);
        }
    }

    const auto font = ScopeFonts::body (kTabFontHeight);
    auto x = 8;

    for (auto& tab : tabs)
    {
        // The 34 px pad matches paint's 16 px label inset plus 16 on the right; a "NEW" tab adds
        // 38 px for the 7 px gap, the 26 px badge and 5 px more.
        const auto w = juce::roundToInt (ScopeFonts::stringWidth (font, tab.name)) + (tab.isNew ? 72 : 34);
        tab.bounds = { x, full ? kTabBarTopFull : 0, w, kTabBarHeight };
        x += w;
    }

    // Measured once, lazily, before `paint` needs the widths.
    if (titleAdvances.empty())
        _measureTexts();

    // The call-to-action pill, right-aligned at the margin and vertically centred in the status
    // bar. The compact layout has no status bar and keeps the pill's last place, which the
    // mouse handlers ignore there.
    if (full)
    {
        const auto bands = _bands();
        const auto pw = ctaPillWidth;
        const auto A = juce::jmax (W - 2 * kMargin, 0);
        const auto w = juce::jmin (A, pw);
        // When the pill fits (w = pw) its right edge lands at W - kMargin: W = 300, pw = 150 gives
        // x = 272 - 150 + 14 = 136, ending at 286. When it does not (w = A) it is centred on the
        // free width and overflows both sides: W = 100 gives x = (72 - 150) / 2 + 14 = -25.
        ctaBounds = { (A - w) + (w - pw) / 2 + kMargin, bands.S + (bands.SB - kCtaHeight) / 2, pw, kCtaHeight };
    }
}

void ScopeAppChrome::paint (juce::Graphics& g)
{
    const auto W = getWidth();
    const auto H = getHeight();
    const auto full = isFullLayout();
    // The names bind by the order of Bands' fields, so they must follow its declaration.
    const auto [T, TB, SB, S, sh] = _bands();

    // Each band is drawn only when the area being painted reaches its rows: a repaint of a view
    // needs none of them, the pulse only the tab bar.
    const auto clip = g.getClipBounds();
    // True only for a band with height whose rows the clip actually touches.
    const auto rowsToPaint = [&] (int y, int h)
    {
        return h > 0 && g.clipRegionIntersects ({ clip.getX(), y, clip.getWidth(), h });
    };

    if (full && rowsToPaint (0, kHeaderHeight))
        _paintHeader (g, W);

    if (rowsToPaint (T, kTabBarHeight))   // the tab labels' boxes are 40 high even when the bar is less
        _paintTabBar (g, W, T, TB);

    if (full)
    {
        if (rowsToPaint (S, SB))
            _paintStatusBar (g, W, S, SB);

        // The band behind the active tab's control strip.
        const auto Y = S - sh;
        // The strip band and its top rule are filled whatever the clip.
        SoftwareTarget::fillOpaqueRect (g, { 0, Y, W, sh }, kBarFill);
        SoftwareTarget::fillOpaqueRect (g, { 0, Y, W, 1 }, kRule);
    }

    // The content area fills everything between the tab bar and the strip, never a negative
    // height.
    SoftwareTarget::fillOpaqueRect (g, { 0, T + TB, W, juce::jmax (0, H - T - TB - SB - sh) }, kContentFill);
}

void ScopeAppChrome::_paintHeader (juce::Graphics& g, int W)
{
    const auto fw = (float) W;

    // The header is painted 46 rows deep, its rule on the last row.
    g.setGradientFill (juce::ColourGradient (kHeaderTop, 0.0f, 0.0f, kHeaderBottom, 0.0f, 46.0f, false));
    g.fillRect (0, 0, W, kHeaderHeight);
    g.setColour (kRule);
    g.fillRect (0.0f, 45.0f, fw, 1.0f);

    // Readouts from the right margin inwards; whatever they leave goes to the items on the left.
    auto R = (float) juce::jmax (W - 2 * kMargin, 0);

    if (peakText.isNotEmpty())
        R -= drawReadout (g, R, 70.0f, kTpLabel, tpLabelWidth, peakText, kPeakColour);

    if (loudnessText.isNotEmpty())
    {
        // A 16 px gap comes before the loudness readout, never more than the width left.
        R -= juce::jmin (R, 16.0f);
        R -= drawReadout (g, R, 100.0f, kLufsLabel, lufsLabelWidth, loudnessText, kBright);
    }

    // Logo: four bars standing on y = 30.5.
    const auto logoW = juce::jmin (R, 20.0f);
    // When less than 20 px is left the logo shifts left instead of being squeezed.
    const auto x0 = (float) kMargin + (logoW - 20.0f) / 2.0f;

    for (const auto& bar : kLogoBars)
    {
        g.setColour (juce::Colour (bar.argb));
        g.fillRoundedRectangle (x0 + (float) bar.xOffset, 30.5f - (float) bar.height, 3.0f, (float) bar.height, 1.0f);
    }

    R -= logoW;

    // Title, letter-spaced by hand, vertically centred on y = 23.
    const auto titleGap = juce::jmin (R, 12.0f);
    R -= titleGap;
    const auto titleX = (float) kMargin + logoW + titleGap;
    const auto tracking = kTitleTracking * kTitleHeight;
    // Six letters add five tracking gaps of 1.69 px plus 4 px of slack; the width is cut to what
    // the readouts left.
    const auto titleW = juce::jmin (R, titleLettersWidth + (float) (kTitle.length() - 1) * tracking + 4.0f);
    R -= titleW;

    if (titleW > 0.0f)
    {
        // The glyph layout is rebuilt only when the title's x moves, which happens when the free
        // width shrinks the logo or the gap.
        if (titleGlyphsX != titleX)
        {
            const auto font = titleFont();
            // Puts the baseline so the text's ascent and descent are centred on y = 23.
            const auto baseline = 23.0f + (font.getAscent() - font.getDescent()) / 2.0f;
            auto x = titleX;
            titleGlyphs.clear();

            for (int i = 0; i < kTitle.length(); ++i)
            {
                titleGlyphs.addLineOfText (font, juce::String::charToString (kTitle[i]), x, baseline);
                x += titleAdvances[(size_t) i] + tracking;
            }

            titleGlyphsX = titleX;
        }

        juce::Graphics::ScopedSaveState saved (g);
        // A title narrowed by lack of space is cut off at its box rather than drawn over the items
        // to its right.
        g.reduceClipRegion (juce::Rectangle<float> (titleX, 0.0f, titleW, 46.0f).getSmallestIntegerContainer());
        g.setColour (kBright);
        titleGlyphs.draw (g);
    }

    const auto dividerGap = juce::jmin (R, 12.0f);
    R -= dividerGap;
    const auto dividerX = titleX + titleW + dividerGap;
    g.setColour (kDivider);
    g.fillRect (juce::roundToInt (dividerX), 15, 1, 16);

    if (contextText.isNotEmpty())
    {
        const auto gap = juce::jmin (R, 12.0f);
        R -= gap;
        // The context text gets at most 220 px, less when the readouts leave less.
        const auto box = juce::Rectangle<float> (dividerX + gap, 0.0f, juce::jmin (R, 220.0f), 46.0f);

        g.setFont (ScopeFonts::mono (11.0f));
        g.setColour (kLabelGrey);
        g.drawText (contextText, box.toNearestInt(), juce::Justification::centredLeft, false);
    }
}

void ScopeAppChrome::_paintTabBar (juce::Graphics& g, int W, int T, int TB)
{
    SoftwareTarget::fillOpaqueRect (g, { 0, T, W, TB }, kBarFill);

    if (TB > 0)
        SoftwareTarget::fillOpaqueRect (g, { 0, T + TB - 1, W, 1 }, kRule);

    const auto font = ScopeFonts::body (kTabFontHeight);

    for (size_t k = 0; k < tabs.size(); ++k)
    {
        const auto& tab = tabs[k];
        const auto b = tab.bounds.toFloat();
        // The label keeps 16 px on each side of the tab box, and on a "NEW" tab also leaves room
        // for the badge.
        const auto labelW = juce::jmax (b.getWidth() - 32.0f, 0.0f) - (tab.isNew ? 38.0f : 0.0f);
        const auto isActive = (int) k == activeTab;

        g.setFont (font);
        g.setColour (isActive ? kBright : ((int) k == hoveredTab ? kTabHovered : kTabIdle));
        g.drawText (tab.name, juce::Rectangle<float> (b.getX() + 16.0f, b.getY(), labelW, b.getHeight()).toNearestInt(),
                    juce::Justification::centredLeft, false);

        if (tab.isNew)
        {
            const juce::Rectangle<float> badge (b.getX() + 16.0f + labelW + 7.0f, b.getY() + b.getHeight() / 2.0f - 7.0f, 26.0f, 14.0f);
            g.setColour (kBadgeOutline);
            g.drawRoundedRectangle (badge, 3.0f, 1.0f);
            g.setFont (ScopeFonts::mono (9.0f));
            g.setColour (kBadgeText);
            g.drawText ("NEW", badge, juce::Justification::centred, false);
        }

        if (isActive)
        {
            g.setColour (kUnderline);
            g.fillRect (b.getX(), b.getBottom() - 2.0f, b.getWidth(), 2.0f);
        }
    }

    // The pulsing "live" dot and its caption at the right end.
    const auto t = pulsePhase < 0.5f ? 2.0f * pulsePhase : 2.0f - 2.0f * pulsePhase;
    const auto brightness = 0.5f + 0.5f * t;
    // X is the right margin, W - kMargin, once W is at least 28.
    const auto X = (float) (juce::jmax (W - 2 * kMargin, 0) + kMargin);

    g.setColour (juce::Colour (0x0000d4aau).withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt (brightness * 255.0f))));
    g.fillEllipse (X - 5.0f, (float) T + (float) TB / 2.0f - 2.5f, 5.0f, 5.0f);

    g.setFont (ScopeFonts::mono (10.0f));
    g.setColour (kFpsText);
    g.drawText ("60 fps", juce::Rectangle<float> (X - 60.0f, (float) T, 45.0f, (float) TB), juce::Justification::centredRight, false);
}

void ScopeAppChrome::_paintStatusBar (juce::Graphics& g, int W, int S, int SB)
{
    SoftwareTarget::fillOpaqueRect (g, { 0, S, W, SB }, kStatusFill);
    SoftwareTarget::fillOpaqueRect (g, { 0, S, W, 1 }, kRule);

    // The call-to-action pill, placed by resized().
    const auto pw = ctaPillWidth;
    // Recomputed as in `resized` so the hint stops 12 px short of the space the pill takes.
    const auto A = juce::jmax (W - 2 * kMargin, 0);
    const auto w = juce::jmin (A, pw);
    const auto x = ctaBounds.getX();
    const auto y = ctaBounds.getY();

    const auto pill = ctaBounds.toFloat();
    g.setColour (juce::Colour (ctaHovered ? 0x298b5cf6u : 0x178b5cf6u));
    g.fillRoundedRectangle (pill, 11.0f);
    g.setColour (kViolet.withAlpha (ctaHovered ? 1.0f : 0.3f));
    g.drawRoundedRectangle (pill, 11.0f, 1.0f);
    g.setColour (kViolet);
    // The dot starts 9 px into the pill, vertically centred on its 22 rows.
    g.fillEllipse ((float) x + 9.0f, (float) y + 8.5f, 5.0f, 5.0f);

    g.setFont (ctaFont());
    g.setColour (kCtaText);
    // The label starts after the dot; 41 px of the pill's width are kept for dot, arrow and
    // padding.
    g.drawText (kCtaLabel, juce::Rectangle<int> (x + 20, y, juce::jmax (pw - 41, 0), kCtaHeight),
                juce::Justification::centredLeft, false);

    g.setFont (ScopeFonts::mono (10.0f));
    g.setColour (kViolet);
    // The arrow's 10 px box ends 9 px before the pill's right edge.
    g.drawText (">", juce::Rectangle<int> (x + pw - 9 - 10, y, 10, kCtaHeight), juce::Justification::centredRight, false);

    if (hintText.isNotEmpty())
    {
        g.setFont (ScopeFonts::mono (9.5f));
        g.setColour (kLabelGrey);
        g.drawText (hintText, juce::Rectangle<int> (kMargin, S, juce::jmax (A - w - 12, 0), SB),
                    juce::Justification::centredLeft, false);
    }
}

void ScopeAppChrome::mouseMove (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();
    auto newHovered = -1;

    for (size_t k = 0; k < tabs.size(); ++k)
        if (tabs[k].bounds.contains (pos))
            newHovered = (int) k;

    // The pill counts as hovered only in the full layout, where its bounds are current.
    const auto newCtaHovered = isFullLayout() && ctaBounds.contains (pos);

    // Nothing is repainted or re-cursored unless a hover state changed.
    if (newHovered == hoveredTab && newCtaHovered == ctaHovered)
        return;

    hoveredTab = newHovered;
    ctaHovered = newCtaHovered;
    setMouseCursor (hoveredTab >= 0 || ctaHovered ? juce::MouseCursor::PointingHandCursor
                                                  : juce::MouseCursor::NormalCursor);
    repaint();
}

void ScopeAppChrome::mouseExit (const juce::MouseEvent&)
{
    if (hoveredTab < 0 && ! ctaHovered)
        return;

    hoveredTab = -1;
    ctaHovered = false;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

void ScopeAppChrome::mouseDown (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();

    // A tab under the pointer wins over the pill.
    for (size_t k = 0; k < tabs.size(); ++k)
    {
        if (tabs[k].bounds.contains (pos))
        {
            setActiveTab ((int) k);
            return;
        }
    }

    if (isFullLayout() && ctaBounds.contains (pos) && onCtaClicked)
        onCtaClicked();
}

void ScopeAppChrome::_pulse()
{
    // Each tick advances 1/32 of a cycle, wrapping once the phase passes 1.
    pulsePhase += 1.0f / (float) kPulseTicksPerCycle;

    if (pulsePhase > 1.0f)
        pulsePhase -= 1.0f;

    const auto W = getWidth();
    const auto bands = _bands();
    // Only the rightmost 60 columns of the tab bar, which hold the dot, are repainted; a narrower
    // component repaints its whole tab bar.
    const auto left = juce::jmax (W, kPulseRepaintWidth) - kPulseRepaintWidth;
    const juce::Rectangle<int> area (left, bands.T, W - left, bands.TB);

    if (! area.isEmpty())
        repaint (area);
}

void ScopeAppChrome::PulseTimer::timerCallback()
{
    // Forwards each tick to the owning component.
    owner._pulse();
}
