/*
 * Small, stateless helpers that turn values into pieces of HTML for the report pages: escaping
 * text, rounding numbers to fixed decimals without a negative zero, writing frequencies in Hz or
 * kHz, and joining one figure card from parts that are already formatted. signedFixed builds on
 * fixed, and hz and fixed give an en dash entity when there is no value to show. The style sheet
 * is one constant string that each page embeds, so a page needs no other file to look right.
 */
#include "HtmlText.h"

#include <cmath>

namespace kelvra::analyze::html
{

juce::String escape (const juce::String& text)
{
    // The ampersand is replaced first; if it were replaced later, the & of the entities just added
    // would be escaped again, so < would end up as &amp;lt;.
    return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;");
}

juce::String fixed (std::optional<double> value, int decimals, const juce::String& none)
{
    // A missing value or a NaN or infinity shows the none text, which by default is an en dash
    // entity.
    if (! value || ! std::isfinite (*value))
        return none;

    // No "-0.0" for a value that rounds to zero.
    const auto scale = std::pow (10.0, decimals);
    // Rounding here, before juce::String formats the number, makes a small negative such as -0.04
    // with one decimal become -0.0. That compares equal to 0.0 and is then written as 0.0.
    const auto rounded = std::round (*value * scale) / scale;
    return juce::String (rounded == 0.0 ? 0.0 : rounded, decimals);
}

juce::String signedFixed (double value, int decimals)
{
    const auto text = fixed (value, decimals);
    // The plus goes only on text that does not read as zero: 0.04 with one decimal gives 0.0 with
    // no sign, and 0.06 gives +0.1. Negative values keep the minus that fixed writes.
    return value > 0.0 && text != fixed (0.0, decimals) ? "+" + text : text;
}

juce::String hz (double value)
{
    // Zero, negative and non-finite frequencies show an en dash.
    if (! std::isfinite (value) || value <= 0.0)
        return "&ndash;";

    // From 1000 up the value is given in kHz, with two decimals below 10 kHz and one from there
    // on: 2500 gives 2.50 kHz and 12500 gives 12.5 kHz. Below 1000 it is whole hertz, so 440 gives
    // 440 Hz.
    return value >= 1000.0 ? juce::String (value / 1000.0, value >= 10000.0 ? 1 : 2) + " kHz"
                           : juce::String (juce::roundToInt (value)) + " Hz";
}

juce::String figureCard (const juce::String& label, const juce::String& value, const juce::String& unit,
                         const juce::String& note, const juce::String& key)
{
    // The parts are joined as they come, so the label, value, unit, note and key must already be
    // HTML text. The data-key attribute links the card to the name of its figure in the JSON.
    return "<div class=\"card\" data-key=\"" + key + "\"><div class=\"label\">" + label + "</div><div class=\"value\">" + value
         + "<span class=\"unit\">" + unit + "</span></div><div class=\"note\">" + note + "</div></div>\n";
}

// A raw string literal, so the CSS keeps its quotes and line breaks. Its class names, such as
// card, plot, shortterm, momentary, integrated, swatch and bar, are the ones the report markup
// uses.
const char* const kStyle = R"CSS(
:root { color-scheme: dark; }
body { margin: 0; background: #0c0d0f; color: #d9dde3; font: 15px/1.5 "Inter", "Helvetica Neue", Arial, sans-serif; }
main { max-width: 1120px; margin: 0 auto; padding: 28px 20px 48px; }
header { border-bottom: 1px solid #23262b; padding-bottom: 18px; margin-bottom: 24px; }
.brand { color: #00d4aa; letter-spacing: 0.24em; font-weight: 700; font-size: 13px; }
h1 { margin: 6px 0 2px; font-size: 28px; color: #f2f4f7; word-break: break-all; }
h2 { font-size: 17px; color: #f2f4f7; margin: 30px 0 10px; }
.sub, .muted, .note, figcaption, footer { color: #8a919c; }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(168px, 1fr)); gap: 12px; }
.card { background: #15171b; border: 1px solid #23262b; border-radius: 10px; padding: 12px 14px; }
.card .label { font-size: 12px; text-transform: uppercase; letter-spacing: 0.08em; color: #8a919c; }
.card .value { font: 600 26px/1.3 "JetBrains Mono", Menlo, monospace; color: #00d4aa; }
.card .unit { font-size: 13px; color: #8a919c; margin-left: 6px; }
.card .note { font-size: 12px; }
svg.plot { width: 100%; height: auto; background: #111316; border: 1px solid #23262b; border-radius: 10px; }
svg .grid { stroke: #23262b; stroke-width: 1; }
svg .axis { fill: #6c737e; font: 11px "JetBrains Mono", monospace; }
svg polyline { fill: none; stroke-width: 1.6; stroke-linejoin: round; }
svg .shortterm { stroke: #00d4aa; }
svg .momentary { stroke: #3a7bd5; stroke-width: 1; opacity: 0.75; }
svg .integrated { stroke: #f5a623; stroke-dasharray: 6 5; stroke-width: 1.4; }
.legend { font-size: 13px; color: #8a919c; }
.swatch { display: inline-block; width: 14px; height: 3px; vertical-align: middle; margin: 0 6px 0 12px; }
.swatch.shortterm { background: #00d4aa; } .swatch.momentary { background: #3a7bd5; } .swatch.integrated { background: #f5a623; }
table { border-collapse: collapse; width: 100%; font-size: 14px; }
th, td { text-align: left; padding: 6px 10px; border-bottom: 1px solid #23262b; }
th { color: #8a919c; font-weight: 500; font-size: 12px; text-transform: uppercase; letter-spacing: 0.06em; }
td { font-variant-numeric: tabular-nums; }
figure { margin: 0 0 26px; }
figure img { width: 100%; height: auto; border-radius: 8px; border: 1px solid #23262b; display: block; }
figcaption { font-size: 13px; margin-top: 6px; }
.bar { display: inline-block; height: 8px; background: #00b8d9; border-radius: 4px; vertical-align: middle; margin-right: 8px; }
footer { margin-top: 36px; font-size: 12px; border-top: 1px solid #23262b; padding-top: 12px; }
code { font-family: "JetBrains Mono", monospace; color: #c7ccd4; }
)CSS";

} // namespace kelvra::analyze::html
