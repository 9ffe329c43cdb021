/*
 * Draws the stereo tab's view. A timer copies the newest record from each of three engines into
 * members and repaints. Paint measures the view once into a Geometry, draws either the Lissajous
 * disc or the per-band mid/side bars in the main area, then the side panel on the right. The
 * mid/side bars and the panel's width rows both derive their shares from midShare. The has-flags
 * are only ever set, so the last record received keeps being drawn until a newer one arrives.
 */
#include "views/StereoView.h"

#include "theme/TavrinLookAndFeel.h"

#include <cmath>

namespace
{
constexpr float kInset = 8.0f;
// Disc radius as a share of the smaller inner side: with iw 300 and ih 200, R is 96, so the disc
// is 192 px across and leaves a small margin.
constexpr float kDiscShare = 0.48f;
constexpr float kDotSize = 2.0f;

// Mid/side bars: seven slots with 16 px between them, two bars of a slot 4 px apart.
constexpr float kBarsLeft = 12.0f;
constexpr float kSlotGap = 16.0f;
constexpr float kBarGap = 4.0f;
constexpr float kBandNameHeight = 18.0f;

// Side panel.
constexpr float kPanelPad = 16.0f;
constexpr float kRowHeight = 16.0f;
constexpr float kNameWidth = 52.0f;
constexpr float kValueWidth = 34.0f;
// Footer box height; _paintSidePanel caps it at the panel's inner height.
constexpr float kFooterHeight = 44.0f;

const char* const kWaiting = "Waiting for signal...";
const char* const kFooter = "Lissajous, unaveraged: what you see is the signal, not a statistic.";

/** An outlined bar, filled from the bottom to the fraction with a gradient that is stronger at
    the top of the fill. */
void paintBar (juce::Graphics& g, juce::Rectangle<float> bar, float fraction, juce::Colour colour)
{
    // The outline is drawn before the empty check, so a bar with nothing to fill still shows its
    // frame.
    g.setColour (themeLine);
    g.drawRect (bar, 1.0f);

    const auto fillHeight = bar.getHeight() * fraction;

    // Written as a negated comparison so a NaN fraction returns here as well as a zero one.
    if (! (fillHeight > 0.0f))
        return;

    const auto bottom = bar.getBottom();
    // The gradient runs only over the fill's own span, so a short fill gets the same ramp,
    // compressed.
    g.setGradientFill (juce::ColourGradient (withAlphaByte (colour, 0x8c), bar.getX(), bottom,
                                             withAlphaByte (colour, 0xe6), bar.getX(), bottom - fillHeight, false));
    g.fillRect (bar.withTop (bottom - fillHeight));
}
} // namespace

//==============================================================================
StereoView::StereoView (tavrin::LissajousCapture& lissajousToShow, tavrin::StereoAnalyzer& analyzerToShow,
                        tavrin::MidSideProcessor& midSideToShow)
    : lissajousCapture (lissajousToShow), stereoAnalyzer (analyzerToShow), midSideProcessor (midSideToShow)
{
    // The timer starts as soon as the view exists, so the three engines must already be usable.
    // The destructor stops it so no tick reaches a half-destroyed view.
    startTimer (kTimerIntervalMs);
}

StereoView::~StereoView()
{
    stopTimer();
}

void StereoView::resized() {}

void StereoView::timerCallback()
{
    // Each flag is raised when its read succeeds and is never lowered here. A repaint follows
    // every tick, even when no read succeeded.
    if (lissajousCapture.readLatest (lissajous))
        hasLissajous = true;

    if (stereoAnalyzer.readLatest (stereo))
        hasStereo = true;

    if (midSideProcessor.readLatest (midSide))
        hasMidSide = true;

    repaint();
}

float StereoView::midShare (float bandMidSideDb) noexcept
{
    if (std::isnan (bandMidSideDb))
        return 0.5f;

    // Examples: v = 12 gives 12/48 + 0.5 = 0.75; v = -24 gives exactly 0; v = 30 is capped at 24,
    // giving 1.0; v = -30 gives 0. The last two are then held to 0.95 and 0.05.
    const auto f = bandMidSideDb < -kBandRangeDb ? 0.0f
                                                 : juce::jmin (bandMidSideDb, kBandRangeDb) / (2.0f * kBandRangeDb) + 0.5f;
    return juce::jlimit (kMinShare, kMaxShare, f);
}

float StereoView::sidePanelWidth (float viewWidth) noexcept
{
    // A 600 px view gives a 210 px panel; a 1000 px view would give 350 but is capped at 250.
    return juce::jmin (juce::jmin (kSidePanelShare * viewWidth, kMaxSidePanelWidth), viewWidth);
}

juce::String StereoView::formatPeak (float peakDb)
{
    // "+" is added only strictly above zero, so 1.26 reads "+1.3" and 0 reads "0.0".
    return (peakDb > 0.0f ? "+" : "") + juce::String ((double) peakDb, 1);
}

juce::String StereoView::getCorrelationText() const
{
    if (! hasStereo)
        return "--";

    // Rounded first, so a result a hair below zero reads "0.00" rather than "-0.00".
    const auto c = std::round ((double) juce::jlimit (-1.0f, 1.0f, stereo.correlation) * 100.0) / 100.0 + 0.0;
    return juce::String (c, 2);
}

bool StereoView::showsMidSide() const noexcept
{
    // A peak of exactly -60 dB still counts as silent, as does a record that never arrived.
    return hasMidSide && midSide.truePeakDb > kSilentPeakDb;
}

StereoView::Geometry StereoView::_geometry() const noexcept
{
    Geometry geo;
    geo.width = (float) getWidth();
    geo.height = (float) getHeight();
    // Example: a 600 x 300 view gives sw 210, mw 390, iw 374 and ih 284.
    geo.sw = sidePanelWidth (geo.width);
    geo.mw = geo.width - geo.sw;
    geo.iw = juce::jmax (geo.mw - 2.0f * kInset, 0.0f);
    geo.ih = juce::jmax (geo.height - 2.0f * kInset, 0.0f);
    return geo;
}

//==============================================================================
void StereoView::paint (juce::Graphics& g)
{
    const auto geo = _geometry();

    // Any mode value other than 1 falls back to the Lissajous display.
    if (mode == 1)
        _paintMidSide (g, geo);
    else
        _paintLissajous (g, geo);

    // The panel is painted last, so it covers anything from the main area that reaches past mw.
    _paintSidePanel (g, geo);
}

void StereoView::_paintWaiting (juce::Graphics& g, const Geometry& geo) const
{
    g.setFont (TavrinLookAndFeel::getUIFont (14.0f));
    g.setColour (themeMuted);
    g.drawText (kWaiting, juce::Rectangle<float> (kInset, kInset, geo.iw, geo.ih), juce::Justification::centred, false);
}

void StereoView::_paintLissajous (juce::Graphics& g, const Geometry& geo) const
{
    const auto cx = kInset + geo.iw * 0.5f;
    const auto cy = kInset + geo.ih * 0.5f;
    const auto R = kDiscShare * juce::jmin (geo.iw, geo.ih);

    // With no room for a disc the grid is skipped, but the labels and dots are still drawn around
    // the centre point.
    if (R > 0.0f)
    {
        const auto disc = juce::Rectangle<float> (2.0f * R, 2.0f * R).withCentre ({ cx, cy });

        g.setGradientFill (juce::ColourGradient (withAlphaByte (themeCyan, 0x0f), cx, cy, themeBase, cx + R, cy, true));
        g.fillEllipse (disc);

        g.setColour (themeLine);
        // Rings at the full radius, two thirds of it and one third of it.
        for (const auto share : { 1.0f, 0.66f, 0.33f })
            g.drawEllipse (juce::Rectangle<float> (2.0f * R * share, 2.0f * R * share).withCentre ({ cx, cy }), 1.0f);

        // The diagonals are the single-channel lines: pure left (l = 1, r = 0) maps to (cx - R/2,
        // cy - R/2), on the upper-left diagonal. Pure right maps to the upper-right one.
        g.drawLine (cx - R, cy - R, cx + R, cy + R, 0.5f);
        g.drawLine (cx - R, cy + R, cx + R, cy - R, 0.5f);
        g.drawLine (cx, cy - R, cx, cy + R, 0.5f);
        g.drawLine (cx - R, cy, cx + R, cy, 0.5f);
    }

    g.setFont (TavrinLookAndFeel::getMonoFont (9.0f));
    g.setColour (themeDim);
    g.drawText ("MONO", juce::Rectangle<float> (cx - 40.0f, cy - R - 16.0f, 80.0f, 12.0f), juce::Justification::centred, false);
    g.drawText ("OUT OF PHASE", juce::Rectangle<float> (cx - 50.0f, cy + R + 4.0f, 100.0f, 12.0f),
                juce::Justification::centred, false);
    g.drawText ("L", juce::Rectangle<float> (cx - R - 22.0f, cy - 6.0f, 18.0f, 12.0f), juce::Justification::centredRight, false);
    g.drawText ("R", juce::Rectangle<float> (cx + R + 4.0f, cy - 6.0f, 18.0f, 12.0f), juce::Justification::centredLeft, false);

    // Without a frame, the grid and labels stay and the waiting text is drawn over them.
    if (! hasLissajous)
    {
        _paintWaiting (g, geo);
        return;
    }

    // Mono on the vertical axis, out of phase on the horizontal one; a signal that leans to
    // the left channel leans towards the "L" side.
    juce::RectangleList<float> dots;
    // Storage is reserved once for every sample; addWithoutMerging keeps each dot separate and
    // skips the cost of merging.
    dots.ensureStorageAllocated (tavrin::LissajousFrame::kLength);

    for (int i = 0; i < tavrin::LissajousFrame::kLength; ++i)
    {
        // Clamping to ±1 keeps every dot inside the disc: |x - cx| + |cy - y| equals max(|l|, |r|)
        // * R, at most R. For example, l = 1 and r = -1 lands on the left rim.
        const auto l = juce::jlimit (-1.0f, 1.0f, lissajous.left[i]);
        const auto r = juce::jlimit (-1.0f, 1.0f, lissajous.right[i]);
        const auto x = cx + (r - l) * R * 0.5f;
        const auto y = cy - (l + r) * R * 0.5f;
        dots.addWithoutMerging ({ x - 0.5f * kDotSize, y - 0.5f * kDotSize, kDotSize, kDotSize });
    }

    // All dots are filled in one call, in one translucent colour.
    g.setColour (withAlphaByte (themeCyan, 0x8c));
    g.fillRectList (dots);
}

void StereoView::_paintMidSide (juce::Graphics& g, const Geometry& geo) const
{
    // The waiting text also shows when mid/side records exist but their peak is at or below the
    // silence threshold.
    if (! showsMidSide())
    {
        _paintWaiting (g, geo);
        return;
    }

    // Slot width is the inner width less one more inset and six slot gaps, split over the bands.
    const auto s = (juce::jmax (geo.iw - kInset, 0.0f) - 6.0f * kSlotGap) / (float) kNumBands;
    // Each slot holds two bars with kBarGap between them: s = 40 gives bars 18 px wide.
    const auto b = (s - kBarGap) * 0.5f;

    // A main area too narrow for bars of positive width shows none.
    if (! (b > 0.0f))
        return;

    // The bars leave kBandNameHeight for the names below them; if ih is under 18 px, the bars get
    // zero height.
    const auto bh = geo.ih - juce::jmin (geo.ih, kBandNameHeight);
    g.setFont (TavrinLookAndFeel::getMonoFont (9.0f));

    for (int i = 0; i < kNumBands; ++i)
    {
        // Slot i starts at 12 + i * (s + 16).
        const auto x = kBarsLeft + (float) i * (s + kSlotGap);
        const auto f = midShare (midSide.bandMidSideDb[i]);

        // The mid bar fills to f and the side bar to 1 - f, so the two fills add up to one bar
        // height: f = 0.75 gives 75 % and 25 %.
        paintBar (g, { x, kInset, b, bh }, f, themeAccent);
        paintBar (g, { x + b + kBarGap, kInset, b, bh }, 1.0f - f, themeCyan);

        g.setColour (themeMuted);
        // Names start at bh + 10, two pixels below the bars' bottom edge at kInset + bh.
        g.drawText (tavrin::kBandNames[(size_t) i], juce::Rectangle<float> (x, bh + 10.0f, s, 14.0f),
                    juce::Justification::centred, false);
    }

    // Legend over the top of the first bars, each offset limited to what remains of the area.
    auto row = juce::Rectangle<float> (0.0f, 0.0f, geo.mw, 0.0f);
    // removeFromLeft never takes more than remains of row, so late pieces shrink to zero width
    // once the main area is used up.
    const auto take = [&row] (float wanted) { return row.removeFromLeft (wanted); };
    // These offsets are held within the view's height: with a 10 px height, rowY is 8, rowH 2,
    // squareY 10 and squareH 0.
    const auto rowY = juce::jmin (geo.height, kInset);
    const auto rowH = juce::jmin (geo.height - rowY, 16.0f);
    const auto squareY = juce::jmin (geo.height, 11.5f);
    const auto squareH = juce::jmin (geo.height - squareY, 9.0f);

    const auto legendItem = [&] (juce::Colour colour, const char* text, float textWidth)
    {
        // Each item is a 9 px colour square, a 4 px gap, then its label.
        const auto square = take (9.0f);
        g.setColour (colour);
        g.fillRect (square.getX(), squareY, square.getWidth(), squareH);
        take (4.0f);

        const auto label = take (textWidth);
        g.setColour (themeMuted);
        g.drawText (text, juce::Rectangle<float> (label.getX(), rowY, label.getWidth(), rowH),
                    juce::Justification::centredLeft, false);
    };

    // The legend is drawn after the bars, so it sits on top of the first ones.
    take (kInset);
    legendItem (themeAccent, "MID", 30.0f);
    take (8.0f);
    legendItem (themeCyan, "SIDE", 34.0f);
}

void StereoView::_paintSidePanel (juce::Graphics& g, const Geometry& geo) const
{
    g.setColour (themePopup);
    g.fillRect (juce::Rectangle<float> (geo.mw, 0.0f, geo.sw, geo.height));
    g.drawLine (geo.mw, 0.0f, geo.mw, geo.height, 1.0f);

    const auto px = geo.mw + kPanelPad;
    // Inner panel sizes are floored at zero so a tiny view gives empty boxes rather than negative
    // ones.
    const auto pw = juce::jmax (geo.sw - 2.0f * kPanelPad, 0.0f);
    const auto ph = juce::jmax (geo.height - 2.0f * kPanelPad, 0.0f);
    // Rows taken off the panel's column top down, each as high as it asks, never more than is left.
    auto column = juce::Rectangle<float> (px, kPanelPad, pw, ph);

    // Correlation: title, value, meter and its scale.
    g.setFont (TavrinLookAndFeel::getMonoFont (9.5f));
    g.setColour (themeMuted);
    // removeFromTop is capped at what remains of column, so once the column runs out, later rows
    // get zero height.
    g.drawText ("CORRELATION", column.removeFromTop (14.0f), juce::Justification::centredLeft, false);
    column.removeFromTop (4.0f);

    g.setFont (TavrinLookAndFeel::getMonoFont (28.0f));
    g.setColour (themeCyan);
    g.drawText (getCorrelationText(), column.removeFromTop (34.0f), juce::Justification::centredLeft, false);
    column.removeFromTop (6.0f);

    const auto meter = column.removeFromTop (8.0f);
    // The meter's centre line marks a correlation of zero.
    const auto xc = px + pw * 0.5f;
    g.setColour (themePanel);
    g.fillRoundedRectangle (meter, 4.0f);
    g.setColour (themePopup);
    g.drawRoundedRectangle (meter, 4.0f, 1.0f);
    g.setColour (themeLineStrong);
    g.drawLine (xc, meter.getY(), xc, meter.getBottom(), 1.0f);

    if (hasStereo)
    {
        const auto c = juce::jlimit (-1.0f, 1.0f, stereo.correlation);
        // Half the meter width times |c|: with pw 178 and c = 0.5, the fill is 44.5 px right of
        // centre. With c = -1, it fills the whole left half.
        const auto w = pw * 0.5f * std::abs (c);

        if (w > 0.0f)
        {
            g.setColour (themeCyan);
            g.fillRoundedRectangle (juce::Rectangle<float> (c >= 0.0f ? xc : xc - w, meter.getY(), w, meter.getHeight()),
                                    3.0f);
        }
    }

    column.removeFromTop (4.0f);
    const auto scale = column.removeFromTop (12.0f);
    g.setFont (TavrinLookAndFeel::getMonoFont (9.0f));
    g.setColour (themeDim);
    g.drawText ("-1 anti", scale, juce::Justification::centredLeft, false);
    g.drawText ("0", scale, juce::Justification::centred, false);
    g.drawText ("+1 mono", scale, juce::Justification::centredRight, false);
    column.removeFromTop (20.0f);

    // Width per band.
    g.setFont (TavrinLookAndFeel::getMonoFont (9.5f));
    g.setColour (themeMuted);
    g.drawText ("WIDTH PER BAND", column.removeFromTop (14.0f), juce::Justification::centredLeft, false);
    column.removeFromTop (6.0f);

    if (! showsMidSide())
    {
        g.setColour (themeDim);
        // Only one row of waiting text is reserved here.
        g.drawFittedText (kWaiting, column.removeFromTop (kRowHeight).toNearestInt(), juce::Justification::topLeft, 1);
    }
    else
    {
        // Example with pw 178: name 52, rest 126, value 34, bar 84 at px + 56, leaving 4 px on
        // each side of the bar.
        const auto nw = juce::jmin (pw, kNameWidth);
        const auto rest = pw - nw;
        const auto vw = juce::jmin (rest, kValueWidth);
        const auto bw = juce::jmax (rest - vw - 8.0f, 0.0f);
        const auto bx = px + nw + 4.0f;

        for (int i = 0; i < kNumBands; ++i)
        {
            // Rows are cut from column top down; rows past its end come out zero high at the
            // column's bottom.
            const auto row = column.removeFromTop (kRowHeight);
            // The width share is the side share, within 0.05..0.95, matching the side bar in
            // _paintMidSide.
            const auto width = 1.0f - midShare (midSide.bandMidSideDb[i]);
            // The track sits 5 px inside the row top and bottom: 6 px tall in a 16 px row.
            const juce::Rectangle<float> track (bx, row.getY() + 5.0f, bw, juce::jmax (row.getHeight() - 10.0f, 0.0f));

            g.setColour (themeSoft);
            g.drawText (tavrin::kBandNames[(size_t) i], juce::Rectangle<float> (px, row.getY(), nw, kRowHeight),
                        juce::Justification::centredLeft, false);

            g.setColour (themePanel);
            g.fillRoundedRectangle (track, 2.0f);
            g.setColour (themeCyan);
            g.fillRoundedRectangle (track.withWidth (bw * width), 2.0f);

            g.setColour (themeMuted);
            g.drawText (juce::String ((double) width, 2), juce::Rectangle<float> (px + pw - vw, row.getY(), vw, kRowHeight),
                        juce::Justification::centredRight, false);
        }
    }

    // Footer at the bottom of the column, in both modes.
    const auto footerHeight = juce::jmin (ph, kFooterHeight);
    g.setFont (TavrinLookAndFeel::getMonoFont (9.0f));
    g.setColour (themeDim);
    // The footer is anchored to the column's bottom edge and does not depend on how much of column
    // the rows used. It wraps onto up to three lines.
    g.drawFittedText (kFooter, juce::Rectangle<float> (px, ph + kPanelPad - footerHeight, pw, footerHeight).toNearestInt(),
                      juce::Justification::topLeft, 3);
}
