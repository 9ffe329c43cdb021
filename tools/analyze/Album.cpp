/*
 * Turns the per-file analysis results of a batch into album figures and reports. AlbumFigures::of
 * pools the successful tracks' loudness blocks into an album-wide integrated loudness and loudness
 * range and takes the highest true peak. albumJson writes those figures with each file's as one
 * JSON text. writeAlbumReport writes album.json and a self-contained index.html into a directory,
 * linking each readable track to the folder named for it in folders. corridorOutsideShare compares
 * a track's averaged spectrum with a genre's percentile corridor, and loudnessStrip draws each
 * track's short-term loudness as an inline SVG line on one scale shared by the album. Failed files
 * keep their place in every list, shown with their error.
 */
#include "Album.h"

#include "HtmlText.h"
#include "JsonWriter.h"

#include "engines/LoudnessSummary.h"
#include "views/GenreCorridors.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvra::analyze
{

namespace
{
using namespace html;

// The Spectrum tab's corridor: its total runs over the third-octave bands 20 Hz to 12.5 kHz,
// each band a third of an octave wide.
constexpr double kTotalLowHz = 17.817974362806787;      // 20 Hz x 2^(-1/6)
constexpr double kTotalHighHz = 14030.775603867163;     // 12.5 kHz x 2^(1/6)
constexpr double kThirdOctaveWidth = 0.23156333016903374;
// A total below this, -80 dB once in decibels, yields no share.
constexpr double kMinTotalPower = 1.0e-8;

// The strip's SVG size in user units; its vertical window spans kStripSpanDb, with the top edge at
// the album's top level.
constexpr int kStripWidth = 240, kStripHeight = 40;
constexpr double kStripSpanDb = 36.0;

juce::String durationText (double seconds)
{
    // Rounds to whole seconds, then writes m:ss, or h:mm:ss from an hour on: 125.4 s gives "2:05",
    // and 3725 s gives "1:02:05".
    const auto whole = (int) std::round (seconds);
    return whole >= 3600 ? juce::String (whole / 3600) + ":" + juce::String ((whole / 60) % 60).paddedLeft ('0', 2) + ":"
                               + juce::String (whole % 60).paddedLeft ('0', 2)
                         : juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

std::optional<double> optionalOf (const std::optional<float>& value)
{
    // Widens a float for the double-taking writers below and keeps an absent value absent.
    return value ? std::optional<double> (*value) : std::nullopt;
}

/** The short-term loudness of a track over its length as a small line, on the album's scale. */
juce::String loudnessStrip (const AnalysisResult& a, double topDb)
{
    const auto& series = a.shortTermSeries;

    // An empty series shows a muted dash in place of the graphic.
    if (series.empty())
        return "<span class=\"muted\">&ndash;</span>";

    const auto y = [topDb] (double db)
    {
        // Levels are clamped into the 36 dB window, and a non-finite level drops to the bottom.
        // With topDb -12, a level of -20 maps to (8 / 36) x 38 + 1 = 9.4, and the bottom maps to
        // 39, which leaves one unit of margin at each edge.
        const auto v = std::isfinite (db) ? std::clamp (db, topDb - kStripSpanDb, topDb) : topDb - kStripSpanDb;
        return juce::String ((topDb - v) / kStripSpanDb * (kStripHeight - 2) + 1.0, 1);
    };

    // The loudest value of each column, so short peaks stay visible however long the track.
    const auto columns = std::min ((size_t) kStripWidth, series.size());
    Text svg;
    svg << "<svg class=\"strip\" viewBox=\"0 0 " << kStripWidth << " " << kStripHeight << "\" width=\"" << kStripWidth << "\" height=\""
        << kStripHeight << "\" role=\"img\" aria-label=\"Short-term loudness over time\"><polyline points=\"";

    for (size_t column = 0; column < columns; ++column)
    {
        // Column c covers samples from c x size / columns up to (c + 1) x size / columns, and
        // always at least one sample: 1000 values in 240 columns give column 0 samples 0 to 3 and
        // column 1 samples 4 to 7. With 240 values or fewer, each column holds exactly one value.
        const auto from = column * series.size() / columns;
        const auto to = std::max (from + 1, (column + 1) * series.size() / columns);
        auto loudest = -std::numeric_limits<double>::infinity();
        for (auto i = from; i < to; ++i)
            loudest = std::max (loudest, (double) series[i]);

        // Columns spread evenly over the 240 units; a single column sits at x 0.
        const auto x = columns > 1 ? (double) column * (kStripWidth - 1) / (double) (columns - 1) : 0.0;
        svg << juce::String (x, 1) << "," << y (loudest) << " ";
    }

    svg << "\"/>";

    // Draws the dashed line at the track's integrated level on the same scale, left out when the
    // track has no integrated level.
    if (const auto integrated = a.integratedLoudness())
        svg << "<line x1=\"0\" x2=\"" << kStripWidth << "\" y1=\"" << y (*integrated) << "\" y2=\"" << y (*integrated) << "\"/>";

    svg << "</svg>";
    return svg.toString();
}

const char* const kAlbumStyle = R"CSS(
td a { color: #00d4aa; text-decoration: none; }
td a:hover { text-decoration: underline; }
td.num { text-align: right; white-space: nowrap; }
th.num { text-align: right; }
td.error { color: #f59e0b; }
svg.strip { display: block; background: #111316; border-radius: 4px; }
svg.strip polyline { fill: none; stroke: #00d4aa; stroke-width: 1.2; }
svg.strip line { stroke: #f5a623; stroke-dasharray: 4 3; stroke-width: 1; }
.notes { font-size: 13px; }
td.track { min-width: 140px; }
)CSS";
} // namespace

//==============================================================================
AlbumFigures AlbumFigures::of (const std::vector<TrackOutcome>& outcomes)
{
    AlbumFigures album;
    std::vector<float> momentary, shortTerm;

    for (const auto& o : outcomes)
    {
        // Failed files count toward neither the track count nor the duration.
        if (! o.ok())
            continue;

        const auto& r = o.result;
        ++album.tracks;
        album.seconds += r.seconds;
        // The momentary blocks of every track are pooled, so the gating runs once over the whole
        // album and each track weighs by its number of blocks.
        momentary.insert (momentary.end(), r.momentarySeries.begin(), r.momentarySeries.end());

        // The range is fed from fullShortTermSeries, while the strip draws from shortTermSeries.
        const auto full = r.fullShortTermSeries();
        shortTerm.insert (shortTerm.end(), full.begin(), full.end());

        if (r.truePeakDbtp)
            album.truePeakDbtp = std::max (album.truePeakDbtp.value_or (*r.truePeakDbtp), *r.truePeakDbtp);
    }

    album.integratedLoudness = tavrin::LoudnessSummary::integrated (momentary);
    // With no short-term values at all the range stays empty, and no range is computed over
    // nothing.
    album.loudnessRange = shortTerm.empty() ? std::nullopt : tavrin::LoudnessSummary::range (shortTerm);
    return album;
}

std::optional<double> AlbumFigures::peakToLoudness() const
{
    if (! truePeakDbtp || ! integratedLoudness)
        return std::nullopt;

    // The peak-to-loudness ratio in LU: a true peak of -1.0 dBTP over -14.0 LUFS gives 13.0. It is
    // empty if either part is missing.
    return *truePeakDbtp - *integratedLoudness;
}

std::optional<double> peakToLoudness (const AnalysisResult& result)
{
    // The same ratio for one track, using the integrated loudness that the result computes.
    const auto integrated = result.integratedLoudness();

    if (! result.truePeakDbtp || ! integrated)
        return std::nullopt;

    return *result.truePeakDbtp - *integrated;
}

std::optional<double> corridorOutsideShare (const AnalysisResult& r, int genre)
{
    const auto n = (int) r.averageSpectrum.size();

    // Gives no share for a genre index out of range, fewer than two display points (the spacing
    // below needs two), or a zero FFT size or sample rate, since binHz divides by both.
    if (! juce::isPositiveAndBelow (genre, kelvra::kNumGenres) || n < 2 || r.spectrumFftSize <= 0 || r.sampleRate <= 0.0)
        return std::nullopt;

    // The width of one FFT bin in Hz; powers are scaled by how many bins a display point or a band
    // spans.
    const auto binHz = r.sampleRate / r.spectrumFftSize;
    const auto frequency = [&] (int i) { return (double) tavrin::FftVisualizer::pointFrequency (i, r.sampleRate, n); };

    // The track's total power over the corridor's bands, as the Spectrum tab sums it.
    const auto delta = std::log2 (frequency (1) / frequency (0));
    // The relative width of one display point's band, with delta as the spacing between points in
    // octaves; for third-octave spacing it equals kThirdOctaveWidth. The spacing is read from the
    // first two points and applied to all of them.
    const auto k = std::pow (2.0, delta / 2.0) - std::pow (2.0, -delta / 2.0);
    auto total = 0.0;

    // Each point within the limits adds its level as power, times its band's width in bins, k x f
    // / binHz.
    for (int i = 0; i < n; ++i)
        if (const auto f = frequency (i); f >= kTotalLowHz && f <= kTotalHighHz)
            total += std::pow (10.0, r.averageSpectrum[(size_t) i] / 10.0) * k * f / binHz;

    if (total < kMinTotalPower)
        return std::nullopt;

    // T is the total in dB. Each corridor band's p10 and p90 are taken relative to it, and B, the
    // band's width in bins in dB, brings them onto the same per-bin scale as averageSpectrum.
    const auto T = 10.0 * std::log10 (total);
    const auto& reference = kelvra::kGenreCorridors[(size_t) genre];
    double lo[kelvra::kNumCorridorBands], hi[kelvra::kNumCorridorBands];
    bool valid[kelvra::kNumCorridorBands];

    for (int m = 0; m < kelvra::kNumCorridorBands; ++m)
    {
        // A band with any NaN percentile is left out, and so is each stretch between it and its
        // neighbours.
        valid[m] = ! std::isnan (reference.p10[m]) && ! std::isnan (reference.median[m]) && ! std::isnan (reference.p90[m]);
        const auto B = 10.0 * std::log10 ((double) kelvra::kCorridorCentersHz[(size_t) m] * kThirdOctaveWidth / binHz);
        lo[m] = T + (double) reference.p10[m] - B;
        hi[m] = T + (double) reference.p90[m] - B;
    }

    // Every display point between two bands of the corridor, against the band edges
    // interpolated in log frequency, as the tab's markers are found.
    int considered = 0, outside = 0;

    // Points below the first centre or above the last, or between a pair with an invalid band,
    // count neither as inside nor as outside.
    for (int i = 0; i < n; ++i)
    {
        const auto f = frequency (i);

        for (int d = 0; d + 1 < kelvra::kNumCorridorBands; ++d)
        {
            const auto f0 = (double) kelvra::kCorridorCentersHz[(size_t) d], f1 = (double) kelvra::kCorridorCentersHz[(size_t) d + 1];

            if (! valid[d] || ! valid[d + 1] || f < f0 || f > f1)
                continue;

            // t runs from 0 at f0 to 1 at f1 on a log scale: between 1 kHz and 2 kHz, about 1414
            // Hz has a t of 0.5.
            const auto t = std::log (f / f0) / std::log (f1 / f0);
            const auto p10 = lo[d] + t * (lo[d + 1] - lo[d]);
            const auto p90 = hi[d] + t * (hi[d + 1] - hi[d]);
            const auto level = (double) r.averageSpectrum[(size_t) i];

            ++considered;
            // A level strictly above p90 or below p10 counts as outside; a level exactly on an
            // edge is inside.
            outside += (level > p90 || level < p10) ? 1 : 0;
            // A point exactly on a shared centre is counted once, in the lower pair.
            break;
        }
    }

    if (considered == 0)
        return std::nullopt;

    // For example, 12 points outside out of 50 considered gives 0.24, which the page shows as 24
    // %.
    return (double) outside / considered;
}

//==============================================================================
std::string albumJson (const std::vector<TrackOutcome>& outcomes, const AlbumFigures& album)
{
    constexpr int kDigits = AnalysisResult::kPrintedDigits;
    // Numbers here use AnalysisResult's printed digits and keep negative zero, whereas the
    // report's album.json rounds to five digits (four for correlation and the corridor share).
    JsonWriter json (JsonWriter::kKeepNegativeZero);
    json.beginObject();
    json.beginArray ("files");

    for (const auto& o : outcomes)
    {
        json.beginObject();
        // Every outcome keeps its entry and its place; a failed one carries its error instead of
        // figures.
        json.string ("file", o.file.getFullPathName());

        if (o.ok())
            writeFigures (json, o.result, kDigits);
        else
            json.string ("error", o.error);

        json.endObject();
    }

    json.endArray();

    const auto optional = [&json] (const char* key, std::optional<double> value)
    {
        if (value)
            json.number (key, *value, kDigits);
        else
            json.null (key);
    };

    json.beginObject ("album");
    json.integer ("tracks", album.tracks);
    json.number ("seconds", album.seconds, 17);
    optional ("lufsIntegrated", album.integratedLoudness);
    optional ("loudnessRange", album.loudnessRange);
    optional ("truePeakDbtp", album.truePeakDbtp);
    json.endObject();

    json.endObject();
    return json.getText();
}

juce::StringArray reportFolderNames (const std::vector<TrackOutcome>& outcomes)
{
    // The index width is the digit count of the file count, at least 2: 9 files give 01 to 09, and
    // 120 files give 001 to 120.
    const auto width = std::max (2, (int) juce::String ((int) outcomes.size()).length());
    juce::StringArray names;

    for (size_t i = 0; i < outcomes.size(); ++i)
    {
        juce::String safe;
        for (const auto c : outcomes[i].file.getFileName())
            safe += (juce::CharacterFunctions::isLetterOrDigit (c) && c < 128) || c == '.' || c == '-' || c == '_' ? c : (juce::juce_wchar) '-';

        // Runs of hyphens collapse to one: "My Song (v2).wav" becomes "My-Song--v2-.wav", then
        // "My-Song-v2-.wav", and as the first of nine files it becomes "01-My-Song-v2-.wav".
        while (safe.contains ("--"))
            safe = safe.replace ("--", "-");

        // The position first keeps the names unique and in the album's order; no name starts
        // with a dot, and none is longer than file systems take.
        safe = safe.trimCharactersAtStart (".-").substring (0, 80);
        // A name left empty after trimming gives the bare index, such as "03".
        names.add (juce::String ((int) i + 1).paddedLeft ('0', width) + (safe.isEmpty() ? juce::String() : "-" + safe));
    }

    return names;
}

//==============================================================================
juce::Result writeAlbumReport (const juce::File& directory, const std::vector<TrackOutcome>& outcomes, const AlbumFigures& album,
                               const juce::StringArray& folders, int genre)
{
    // createDirectory also succeeds when the directory already exists; the files written below
    // replace any already there.
    if (! directory.createDirectory())
        return juce::Result::fail ("cannot create " + directory.getFullPathName());

    // A genre index out of range turns off the corridor column, its note and its share, and writes
    // refGenre as null.
    const auto withCorridor = juce::isPositiveAndBelow (genre, kelvra::kNumGenres);
    const juce::String genreName = withCorridor ? kelvra::kGenreCorridors[(size_t) genre].label : "";

    // album.json: the album's figures and each file's, as the page shows them.
    JsonWriter json;
    json.beginObject();
    json.string ("generator", "kelvra-analyze");
    json.string ("version", JucePlugin_VersionString);

    // Uses five digits unless told otherwise; correlation and the corridor share use four.
    const auto optional = [&json] (const char* key, std::optional<double> value, int digits = 5)
    {
        if (value)
            json.number (key, *value, digits);
        else
            json.null (key);
    };

    json.beginObject ("album");
    json.integer ("tracks", album.tracks);
    json.number ("seconds", album.seconds, 9);
    optional ("lufsIntegrated", album.integratedLoudness);
    optional ("loudnessRange", album.loudnessRange);
    optional ("truePeakDbtp", album.truePeakDbtp);
    optional ("plr", album.peakToLoudness());
    json.endObject();

    if (withCorridor)
        json.string ("refGenre", genreName);
    else
        json.null ("refGenre");

    json.beginArray ("files");
    for (size_t i = 0; i < outcomes.size(); ++i)
    {
        const auto& o = outcomes[i];
        json.beginObject();
        json.string ("file", o.file.getFullPathName());

        if (! o.ok())
        {
            json.string ("error", o.error);
            json.endObject();
            continue;
        }

        const auto& r = o.result;
        // The relative link to the track's report is written only when the track's folder name is
        // not empty; a StringArray reads an index past its end as an empty string.
        if (folders[(int) i].isNotEmpty())
            json.string ("report", folders[(int) i] + "/report.html");
        json.number ("seconds", r.seconds, 9);
        optional ("lufsIntegrated", r.integratedLoudness());
        optional ("loudnessRange", r.loudnessRange());
        optional ("lufsShortTermMax", r.shortTermMax());
        optional ("truePeakDbtp", r.truePeakDbtp);
        optional ("plr", peakToLoudness (r));
        optional ("correlation", optionalOf (r.correlation), 4);

        if (withCorridor)
            optional ("corridorOutsideShare", corridorOutsideShare (r, genre), 4);

        json.endObject();
    }
    json.endArray();
    json.endObject();

    const auto jsonFile = directory.getChildFile ("album.json");
    // A write failure returns here, before index.html is built.
    if (! jsonFile.replaceWithData (json.getText().data(), json.getText().size()))
        return juce::Result::fail ("cannot write " + jsonFile.getFullPathName());

    // index.html: one page, nothing loaded from elsewhere.
    auto loudest = -70.0;
    for (const auto& o : outcomes)
        if (o.ok())
            for (const auto v : o.result.shortTermSeries)
                if (std::isfinite (v))
                    loudest = std::max (loudest, (double) v);
    // The strips' top is the loudest finite short-term value of any track, plus 1 dB, rounded up
    // to a multiple of 3: -14.2 gives -12, so the strips span -48 to -12 LUFS. With no finite
    // value, the starting -70 gives a top of -69.
    const auto stripTop = std::ceil ((loudest + 1.0) / 3.0) * 3.0;

    // The folder's name when the files share one, as an album's do.
    const auto parent = outcomes.empty() ? juce::File() : outcomes.front().file.getParentDirectory();
    // With no outcomes, all_of is true over the empty range, but the default parent has no name,
    // so the title falls back to "0 files".
    const auto shared = std::all_of (outcomes.begin(), outcomes.end(), [&parent] (const TrackOutcome& o) { return o.file.getParentDirectory() == parent; });
    const auto title = shared && parent.getFileName().isNotEmpty() ? parent.getFileName() : juce::String ((int) outcomes.size()) + " files";
    // This count is right when album was built from these same outcomes, whose tracks count only
    // the ok ones.
    const auto failed = (int) outcomes.size() - album.tracks;

    Text html;
    html << "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         << "<title>Kelvra album: " << escape (title) << "</title>\n<style>" << kStyle << kAlbumStyle << "</style>\n</head>\n<body>\n<main>\n"
         << "<header>\n<div class=\"brand\">KELVRA</div>\n<h1>" << escape (title) << "</h1>\n<p class=\"sub\">" << album.tracks
         << (album.tracks == 1 ? " track, " : " tracks, ") << durationText (album.seconds)
         << (failed > 0 ? "; " + juce::String (failed) + (failed == 1 ? " file" : " files") + " could not be read" : juce::String()) << "</p>\n</header>\n";

    html << "<section>\n<h2>The album</h2>\n<div class=\"cards\">\n"
         << figureCard ("Integrated", fixed (album.integratedLoudness, 1), "LUFS", "BS.1770-4, gated over every track's blocks together", "lufsIntegrated")
         << figureCard ("Loudness range", fixed (album.loudnessRange, 1), "LU", "EBU Tech 3342 over every track", "loudnessRange")
         << figureCard ("True peak", album.truePeakDbtp ? signedFixed (*album.truePeakDbtp, 1) : juce::String ("&ndash;"), "dBTP",
                        "the highest of any track", "truePeakDbtp")
         << figureCard ("PLR", fixed (album.peakToLoudness(), 1), "LU", "true peak minus integrated", "plr")
         << figureCard ("Duration", durationText (album.seconds), "", juce::String (album.tracks) + " tracks", "seconds")
         << "</div>\n</section>\n";

    html << "<section>\n<h2>Tracks</h2>\n<table>\n<tr><th>#</th><th>Track</th><th class=\"num\">Length</th><th class=\"num\">Integrated</th>"
            "<th class=\"num\">Range</th><th class=\"num\">Short-term max</th><th class=\"num\">True peak</th><th class=\"num\">PLR</th>"
            "<th class=\"num\">Correlation</th>";
    if (withCorridor)
        html << "<th class=\"num\">Outside " << escape (genreName) << "</th>";
    html << "<th>Loudness over time</th></tr>\n";

    for (size_t i = 0; i < outcomes.size(); ++i)
    {
        const auto& o = outcomes[i];
        const auto name = escape (o.file.getFileName());
        html << "<tr><td>" << (int) i + 1 << "</td><td class=\"track\">";

        if (o.ok() && folders[(int) i].isNotEmpty())
            html << "<a href=\"" << escape (folders[(int) i]) << "/report.html\">" << name << "</a>";
        else
            html << name;

        html << "</td>";

        if (! o.ok())
        {
            // One cell spans every figure column after the track name: eight, or nine with the
            // corridor column.
            html << "<td class=\"error\" colspan=\"" << (withCorridor ? 9 : 8) << "\">" << escape (o.error) << "</td></tr>\n";
            continue;
        }

        const auto& r = o.result;
        // Computed for every row; with an out-of-range genre it is empty and never shown.
        const auto share = corridorOutsideShare (r, genre);
        html << "<td class=\"num\">" << durationText (r.seconds) << "</td><td class=\"num\">" << fixed (r.integratedLoudness(), 1)
             << " LUFS</td><td class=\"num\">" << fixed (r.loudnessRange(), 1) << " LU</td><td class=\"num\">" << fixed (r.shortTermMax(), 1)
             << " LUFS</td><td class=\"num\">" << (r.truePeakDbtp ? signedFixed (*r.truePeakDbtp, 1) : juce::String ("&ndash;"))
             << " dBTP</td><td class=\"num\">" << fixed (peakToLoudness (r), 1) << " LU</td><td class=\"num\">"
             << fixed (optionalOf (r.correlation), 2) << "</td>";

        if (withCorridor)
            html << "<td class=\"num\">" << (share ? juce::String (juce::roundToInt (*share * 100.0)) + " %" : juce::String ("&ndash;")) << "</td>";

        html << "<td>" << loudnessStrip (r, stripTop) << "</td></tr>\n";
    }

    html << "</table>\n<p class=\"muted notes\">True peak is the level of BS.1770-4 Annex 2 (dBTP): each channel oversampled 4x (2x from 96 kHz) "
            "with the Annex's interpolating filter. Each track's own report also shows the Stereo tab's inter-sample estimate "
            "(&ldquo;TP&rdquo; and &ldquo;Peak max&rdquo;, in dBFS), the plug-in's quicker, shorter-sighted figure. Short-term max is the "
            "loudest 3 s window. The strips show the short-term loudness on one scale for the whole album, from "
         << fixed (stripTop - kStripSpanDb, 0) << " to " << fixed (stripTop, 0) << " LUFS, with each track's integrated level dashed.";

    if (withCorridor)
        html << " &ldquo;Outside " << escape (genreName) << "&rdquo; is the share of the spectrum, averaged over the track, that lies "
                "outside the genre's 10th to 90th percentiles, where the Spectrum tab marks it.";

    // The footer carries the local time of writing, so the page differs between runs even for the
    // same files.
    html << "</p>\n</section>\n<footer>Written by kelvra-analyze (Kelvra " << JucePlugin_VersionString << ") on "
         << escape (juce::Time::getCurrentTime().toString (true, true, false, true))
         << ". Every figure is also in <code>album.json</code>, and each track's in its own <code>report.json</code>.</footer>\n"
            "</main>\n</body>\n</html>\n";

    const auto htmlFile = directory.getChildFile ("index.html");
    // Written as UTF-8 without a byte-order mark, with "\n" line endings.
    if (! htmlFile.replaceWithText (html.toString(), false, false, "\n"))
        return juce::Result::fail ("cannot write " + htmlFile.getFullPathName());

    return juce::Result::ok();
}

} // namespace kelvra::analyze
