/*
 * Writes the report of a run into a folder as report.json and report.html. Both writers read one
 * ReportContent: the analysis result, the display settings copied by ReportSettings::of, the list
 * of pictures, any extra tables and, when there is a session, the Room's tracks, from which
 * Collisions ranks likely masking pairs. The JSON holds the figures that writeFigures prints, plus
 * the settings, the pictures and the room. The HTML shows the same figures as cards, a loudness
 * plot drawn as inline SVG, the tables, and the pictures read back from the folder and embedded.
 * writeReport writes the JSON first and then the HTML, so the PNG files must already be in the
 * folder when it is called.
 */
#include "Report.h"

#include "HtmlText.h"
#include "JsonWriter.h"

#include "room/model/RoomScene.h"
#include "views/GenreCorridors.h"
#include "views/StereoView.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace kelvra::analyze
{

namespace
{
using namespace html;

// The loudness meter's hop in seconds. Each value in a series comes one hop after the value before
// it.
constexpr double kHopSeconds = tavrin::LUFSMeter::kHopMilliseconds / 1000.0;

/** The likely collisions as the scene finds them, the highest scores first: at most
    kListedCollisions of them, with the number of further pairs that score high enough, and the
    names of the tracks by id. */
struct Collisions
{
    static constexpr size_t kListedCollisions = 100;

    std::vector<tavrin::RoomCollision> listed;
    size_t notListed = 0;
    std::unordered_map<int64_t, juce::String> names;

    explicit Collisions (const ReportContent& content)
    {
        // Without a session nothing is searched, and both the list and the names stay empty.
        if (! content.hasSession)
            return;

        // Every pair that scores at least kCollisionMinScore, found from the points that the
        // tracks make.
        listed = tavrin::findRoomCollisions (tavrin::makeRoomPoints (content.tracks), tavrin::kCollisionMinScore);

        // Only the first kListedCollisions pairs are kept and the rest are counted: 130 pairs
        // leave 100 listed and notListed at 30.
        if (listed.size() > kListedCollisions)
        {
            notListed = listed.size() - kListedCollisions;
            listed.resize (kListedCollisions);
        }

        // emplace keeps the first name when two tracks share a lomId.
        for (const auto& t : content.tracks)
            names.emplace (t.lomId, t.name);
    }

    juce::String nameOf (int64_t lomId) const
    {
        const auto found = names.find (lomId);
        // An id with no matching track gives an empty name.
        return found != names.end() ? found->second : juce::String();
    }
};

juce::String isoTime (int64_t ms)
{
    // Milliseconds since the epoch, written as ISO 8601 with its separators.
    return juce::Time (ms).toISO8601 (true);
}

//==============================================================================
/** The loudness over time: short-term and momentary values, with the integrated level. */
Text loudnessSvg (const AnalysisResult& a)
{
    constexpr float kWidth = 960.0f, kHeight = 240.0f;
    constexpr float kLeft = 44.0f, kRight = 12.0f, kTop = 12.0f, kBottom = 26.0f;
    constexpr double kSpanDb = 48.0;

    const auto& st = a.shortTermSeries;
    const auto& mo = a.momentarySeries;

    // When neither series has a value, the page gets a note instead of an empty plot.
    if (st.empty() && mo.empty())
        return Text() << "<p class=\"muted\">No loudness: the file is shorter than one 100 ms hop.</p>";

    // Starting at -70 gives the plot a floor. With nothing louder, top works out to -66 and the
    // plot spans -66 down to -114.
    auto loudest = -70.0;
    for (const auto* series : { &st, &mo })
        for (auto v : *series)
            if (std::isfinite (v))
                loudest = std::max (loudest, (double) v);

    // top is the first multiple of 6 at or above 1 dB over the loudest value, capped at +6. For
    // example, a loudest value of -8.3 gives ceil(-7.3 / 6) = -1, so top is -6 and bottom is -54.
    // A loudest value of -7 also gives a top of -6.
    const auto top = std::min (6.0, std::ceil ((loudest + 1.0) / 6.0) * 6.0);
    const auto bottom = top - kSpanDb;
    // The time axis spans at least one hop, so x never divides by zero.
    const auto seconds = std::max (a.seconds, kHopSeconds);
    const auto plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;

    // Times past the end are clamped to the right edge of the plot.
    const auto x = [&] (double t) { return kLeft + (float) (std::clamp (t / seconds, 0.0, 1.0) * plotW); };
    const auto y = [&] (double db)
    {
        // Non-finite levels sit on the bottom line. Finite levels are clamped into the span, so
        // values below bottom also rest on it.
        const auto v = std::isfinite (db) ? std::clamp (db, bottom, top) : bottom;
        return kTop + (float) ((top - v) / kSpanDb * plotH);
    };

    Text svg;
    svg << "<svg class=\"plot\" viewBox=\"0 0 " << (int) kWidth << " " << (int) kHeight
        << "\" role=\"img\" aria-label=\"Loudness over time\">\n";

    // One grid line every 6 dB from top down to bottom, which is nine lines over the 48 dB span.
    // The -0.01 keeps the bottom line from being skipped through rounding.
    for (auto db = top; db >= bottom - 0.01; db -= 6.0)
    {
        const auto yy = y (db);
        svg << "<line class=\"grid\" x1=\"" << kLeft << "\" x2=\"" << (kWidth - kRight) << "\" y1=\"" << yy << "\" y2=\"" << yy << "\"/>"
            << "<text class=\"axis\" x=\"" << (kLeft - 6.0f) << "\" y=\"" << (yy + 4.0f) << "\" text-anchor=\"end\">"
            << juce::String (juce::roundToInt (db)) << "</text>\n";
    }

    // Time labels are spaced by the length of the file: every 30 s over 120 s, every 10 s over 40
    // s, every 2 s over 8 s, and every 0.5 s otherwise. Only the 0.5 s step gets a decimal. A 90 s
    // file gets labels at 0, 10 and so on up to 90 s.
    const auto step = seconds > 120.0 ? 30.0 : seconds > 40.0 ? 10.0 : seconds > 8.0 ? 2.0 : 0.5;
    for (auto t = 0.0; t <= seconds + 1.0e-9; t += step)
        svg << "<text class=\"axis\" x=\"" << x (t) << "\" y=\"" << (kHeight - 8.0f) << "\" text-anchor=\"middle\">"
            << juce::String (t, step < 1.0 ? 1 : 0) << " s</text>\n";

    // Value i is placed at firstSeconds plus i hops. Each coordinate is written with one decimal,
    // which keeps the point lists short.
    const auto polyline = [&] (const std::vector<float>& values, double firstSeconds, const char* cssClass)
    {
        svg << "<polyline class=\"" << cssClass << "\" points=\"";
        for (size_t i = 0; i < values.size(); ++i)
            svg << juce::String (x (firstSeconds + (double) i * kHopSeconds), 1) << "," << juce::String (y (values[i]), 1) << " ";
        svg << "\"/>\n";
    };

    // The momentary value of a hop covers the last four hops; the short-term series has a value
    // after every hop.
    polyline (mo, tavrin::LUFSMeter::kMomentaryHops * kHopSeconds, "momentary");
    polyline (st, kHopSeconds, "shortterm");

    // A dashed horizontal line at the integrated level, drawn only when the gates leave a value.
    if (const auto integrated = a.integratedLoudness())
        svg << "<line class=\"integrated\" x1=\"" << kLeft << "\" x2=\"" << (kWidth - kRight) << "\" y1=\"" << y (*integrated)
            << "\" y2=\"" << y (*integrated) << "\"/>\n";

    svg << "</svg>\n"
        << "<p class=\"legend\"><span class=\"swatch shortterm\"></span>short-term (3 s) "
           "<span class=\"swatch momentary\"></span>momentary (400 ms) "
           "<span class=\"swatch integrated\"></span>integrated, LUFS</p>\n";
    return svg;
}

Text table (const ReportTable& t)
{
    Text html;
    // The title, note, headers and cells are all escaped, so table text can contain &, <, > and "
    // without breaking the markup.
    html << "<section>\n<h2>" << escape (t.title) << "</h2>\n";

    if (t.note.isNotEmpty())
        html << "<p class=\"muted\">" << escape (t.note) << "</p>\n";

    html << "<table>\n<tr>";
    for (const auto& c : t.columns)
        html << "<th>" << escape (c) << "</th>";
    html << "</tr>\n";

    for (const auto& row : t.rows)
    {
        html << "<tr>";
        for (const auto& cell : row)
            html << "<td>" << escape (cell) << "</td>";
        html << "</tr>\n";
    }

    return html << "</table>\n</section>\n";
}

} // namespace

//==============================================================================
ReportSettings ReportSettings::of (KelvraAudioProcessor& p)
{
    // Each setting is read with load() from the processor's spectrum engine. The report shows this
    // copy, whatever the engine changes to afterwards.
    ReportSettings s;
    const auto& e = p.fftVisualizer;
    s.fftOrder = e.fftOrder.load();
    s.speed = e.speed.load();
    s.smoothing = e.smoothing.load();
    s.slope = e.slope.load();
    s.refGenre = e.refGenre.load();
    s.minDb = e.minDb.load();
    s.maxDb = e.maxDb.load();
    return s;
}

std::vector<ReportPicture> standardPictures (bool withRoom)
{
    // These file names are the ones reportHtml loads from the folder. A picture whose file is
    // missing or empty is left out of the page, but reportJson still lists it.
    std::vector<ReportPicture> pictures {
        { "spectrum.png", "Spectrum", "The 1/6-octave spectrum at the end of the audio, with peak hold and, when a genre is chosen, its reference corridor." },
        { "scope.png", "Scope", "The oscilloscope on a rising-edge trigger, with persistence traces." },
        { "stereo-lissajous.png", "Stereo: Lissajous", "The goniometer of the last samples: vertical is mono, horizontal is out of phase." },
        { "stereo-midside.png", "Stereo: mid / side", "Mid and side per band, with the correlation and the width of each band." },
    };

    // room.png is added only when there is a session to draw.
    if (withRoom)
        pictures.push_back ({ "room.png", "The Room", "The session's tracks placed by pan, spectral centroid and level, with likely masking collisions linked." });

    return pictures;
}

std::vector<float> bandWidths (const tavrin::MidSideData& midSide)
{
    std::vector<float> widths;
    for (const auto db : midSide.bandMidSideDb)
        widths.push_back (1.0f - StereoView::midShare (db));
    return widths;
}

//==============================================================================
void writeMeasurement (JsonWriter& json, const tavrin::RoomMeasurement& m)
{
    // Digits per field: 5 for the level, 6 for the three frequencies, and 4 for the correlation
    // and the balance.
    json.beginObject ("measurement");
    json.number ("level", m.level, 5);
    json.number ("centroid", m.centroid, 6);
    json.number ("low", m.low, 6);
    json.number ("high", m.high, 6);
    json.boolean ("stereo", m.stereo);
    json.number ("corr", m.corr, 4);
    json.number ("balance", m.balance, 4);
    json.endObject();
}

std::string reportJson (const ReportContent& content)
{
    // Precondition: content.analysis is set. Debug builds assert it before it is dereferenced.
    jassert (content.analysis != nullptr);
    const auto& a = *content.analysis;
    JsonWriter json;

    json.beginObject();
    json.string ("generator", content.generator);
    json.string ("version", JucePlugin_VersionString);
    json.string ("title", content.title);

    // A default juce::File means no source file was given, so the file member is written as null.
    if (content.source == juce::File())
        json.null ("file");
    else
        json.string ("file", content.source.getFullPathName());

    // The figures kelvra-analyze prints, then the Stereo tab's bands and the width of each.
    writeFigures (json, a, JsonWriter::kDefaultDigits);

    // The band names are in tavrin's band order, so bandWidth[i] below belongs to bands[i].
    juce::StringArray bands;
    for (const auto* name : tavrin::kBandNames)
        bands.add (name);
    json.strings ("bands", bands);

    if (a.lastMidSide)
    {
        const auto widths = bandWidths (*a.lastMidSide);
        // Widths are written with four digits. With no mid/side data the member is null rather
        // than left out, so the object keeps the same keys.
        json.numbers ("bandWidth", widths.data(), widths.size(), true, 4);
    }
    else
    {
        json.null ("bandWidth");
    }

    const auto& s = content.settings;
    json.beginObject ("settings");
    // The setting is stored as an order and written as a size: order 13 gives 8192.
    json.integer ("fftSize", 1 << s.fftOrder);
    json.integer ("speed", s.speed);
    json.number ("smoothingOctaves", s.smoothing, 4);
    json.number ("slopeDbPerOctave", s.slope, 4);
    // A genre index outside the table, including -1 for no genre, is written as null and is never
    // used to index kGenreCorridors.
    if (s.refGenre >= 0 && s.refGenre < kNumGenres)
        json.string ("refGenre", kGenreCorridors[(size_t) s.refGenre].label);
    else
        json.null ("refGenre");
    json.number ("minDb", s.minDb, 4);
    json.number ("maxDb", s.maxDb, 4);
    json.endObject();

    json.beginArray ("pictures");
    for (const auto& picture : content.pictures)
    {
        json.beginObject();
        json.string ("file", picture.fileName);
        json.string ("title", picture.title);
        json.endObject();
    }
    json.endArray();

    // room is null when there is no session, so a reader can tell "no session" apart from "a
    // session with no tracks".
    if (! content.hasSession)
    {
        json.null ("room");
    }
    else
    {
        json.beginObject ("room");
        json.beginArray ("tracks");
        for (const auto& t : content.tracks)
        {
            json.beginObject();
            json.integer ("lomId", t.lomId);
            json.integer ("index", t.index);
            json.string ("name", t.name);
            json.integer ("color", t.color);
            json.number ("pan", t.pan, 4);
            json.boolean ("mute", t.mute);
            json.boolean ("solo", t.solo);
            json.boolean ("measured", t.measured);

            // For an unmeasured track, measurement and measuredAt are written as null, so every
            // track object has the same members.
            if (t.measured)
            {
                writeMeasurement (json, t.measurement);
                json.string ("measuredAt", isoTime (t.at));
            }
            else
            {
                json.null ("measurement");
                json.null ("measuredAt");
            }

            json.endObject();
        }
        json.endArray();

        // Collisions is built here and again in reportHtml, each time from the same content.
        const Collisions collisions (content);
        json.beginArray ("collisions");
        for (const auto& c : collisions.listed)
        {
            json.beginObject();
            json.integer ("lomIdA", c.lomIdA);
            json.integer ("lomIdB", c.lomIdB);
            json.string ("trackA", collisions.nameOf (c.lomIdA));
            json.string ("trackB", collisions.nameOf (c.lomIdB));
            json.number ("lowHz", c.lowHz, 6);
            json.number ("highHz", c.highHz, 6);
            json.number ("score", c.score, 4);
            json.endObject();
        }
        json.endArray();
        // The number of qualifying pairs left out of the list, so a reader can see that the list
        // was cut.
        json.integer ("collisionsNotListed", (juce::int64) collisions.notListed);
        json.endObject();
    }

    // A caller's extra members come last and land in the top-level object, since it is closed only
    // after them.
    if (content.extraJson)
        content.extraJson (json);

    // Closing the outer object also ends the text with a newline.
    json.endObject();
    return json.getText();
}

//==============================================================================
juce::String reportHtml (const ReportContent& content, const juce::File& directory)
{
    jassert (content.analysis != nullptr);
    const auto& a = *content.analysis;
    const auto integrated = a.integratedLoudness();
    const auto range = a.loudnessRange();

    Text html;
    html << "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         << "<title>Kelvra report: " << escape (content.title) << "</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n<main>\n"
         << "<header>\n<div class=\"brand\">KELVRA</div>\n<h1>" << escape (content.title) << "</h1>\n";

    if (content.subtitle.isNotEmpty())
        html << "<p class=\"sub\">" << escape (content.subtitle) << "</p>\n";

    html << "</header>\n";

    // Figures.
    const std::optional<double> shortTerm = a.shortTermSeries.empty() ? std::nullopt : std::optional<double> (a.shortTermSeries.back());
    // The float readings are widened into optionals of double, the type that fixed takes.
    const std::optional<double> peakMax = a.truePeakMaxDb ? std::optional<double> (*a.truePeakMaxDb) : std::nullopt;
    const std::optional<double> correlation = a.correlation ? std::optional<double> (*a.correlation) : std::nullopt;

    // Each card's last argument is its member name in report.json. Values without data show an en
    // dash.
    html << "<section>\n<h2>Figures</h2>\n<div class=\"cards\">\n"
         << figureCard ("Integrated", fixed (integrated, 1), "LUFS", "BS.1770-4, gated at -70 LUFS and -10 LU", "lufsIntegrated")
         << figureCard ("Loudness range", fixed (range, 1), "LU", "EBU Tech 3342, 10th to 95th percentile", "loudnessRange")
         << figureCard ("LUFS-S", fixed (shortTerm, 1), "LUFS", "short-term loudness at the end", "lufsShortTerm")
         << figureCard ("True peak", a.truePeakDbtp ? signedFixed (*a.truePeakDbtp, 1) : juce::String ("&ndash;"), "dBTP",
                        "BS.1770-4 Annex 2, " + juce::String (TruePeakMeter::oversamplingFor (a.sampleRate))
                            + "x oversampled, whole file", "truePeakDbtp")
         << figureCard ("TP", a.lastMidSide ? StereoView::formatPeak (a.lastMidSide->truePeakDb) : juce::String ("&ndash;"), "dBFS",
                        "the Stereo tab's inter-sample estimate at the end", "truePeakDb")
         << figureCard ("Peak max", peakMax ? signedFixed (*peakMax, 1) : juce::String ("&ndash;"), "dBFS",
                        "highest of that estimate over the file", "truePeakMaxDb")
         << figureCard ("Correlation", fixed (correlation, 2), "", "+1 mono, 0 unrelated, -1 out of phase", "correlation")
         << "</div>\n</section>\n";

    html << "<section>\n<h2>Loudness over time</h2>\n" << loudnessSvg (a) << "</section>\n";

    // Width per band, as the Stereo tab's side panel shows it.
    if (a.lastMidSide)
    {
        const auto widths = bandWidths (*a.lastMidSide);
        html << "<section>\n<h2>Stereo width per band</h2>\n<table>\n<tr><th>Band</th><th>Range</th><th>Mid &minus; side</th><th>Width</th></tr>\n";

        // Rows follow kBandEdges and kBandNames in band order, the same order as bandMidSideDb and
        // widths.
        for (size_t i = 0; i < (size_t) tavrin::kNumBands; ++i)
        {
            const auto [low, high] = tavrin::kBandEdges[i];
            const auto midSideDb = a.lastMidSide->bandMidSideDb[i];
            // A difference at or beyond kLimitDb is shown in words: "no side" when it is positive
            // and "no mid" when it is negative. The bar is 160 px wide at a width of 1, so a width
            // of 0.5 draws 80 px.
            html << "<tr><td>" << tavrin::kBandNames[i] << "</td><td>" << hz (low) << " &ndash; " << hz (high) << "</td><td>"
                 << (std::abs (midSideDb) >= tavrin::MidSideProcessor::kLimitDb ? juce::String (midSideDb > 0 ? "no side" : "no mid")
                                                                                 : signedFixed (midSideDb, 1) + " dB")
                 << "</td><td><span class=\"bar\" style=\"width:" << juce::roundToInt (widths[i] * 160.0f) << "px\"></span>"
                 << fixed (widths[i], 2) << "</td></tr>\n";
        }

        html << "</table>\n</section>\n";
    }

    // The caller's extra tables come after the stereo table and before the Room.
    for (const auto& t : content.tables)
        html << table (t);

    // The Room's figures.
    if (content.hasSession)
    {
        html << "<section>\n<h2>The Room: tracks</h2>\n<table>\n<tr><th>#</th><th>Track</th><th>Pan</th><th>Level</th><th>Centroid</th>"
                "<th>10 % &ndash; 90 %</th><th>Balance</th><th>Correlation</th></tr>\n";

        for (const auto& t : content.tracks)
        {
            const auto& m = t.measurement;
            html << "<tr><td>" << t.index << "</td><td>" << escape (t.name) << "</td><td>" << signedFixed (t.pan, 2) << "</td>";

            // Balance and correlation need two channels, so a mono measurement shows dashes in
            // those columns. An unmeasured track fills all five measurement columns with one cell.
            if (t.measured)
                html << "<td>" << fixed (m.level, 1) << " dB</td><td>" << hz (m.centroid) << "</td><td>" << hz (m.low) << " &ndash; "
                     << hz (m.high) << "</td><td>" << (m.stereo ? signedFixed (m.balance, 2) : juce::String ("&ndash;")) << "</td><td>"
                     << (m.stereo ? fixed (m.corr, 2) : juce::String ("&ndash;")) << "</td>";
            else
                html << "<td colspan=\"5\" class=\"muted\">not measured</td>";

            html << "</tr>\n";
        }

        html << "</table>\n";

        const Collisions collisions (content);
        html << "<h2>The Room: likely masking</h2>\n";

        if (collisions.listed.empty())
        {
            // The empty case names the threshold, so the reader knows that pairs below it are not
            // shown.
            html << "<p class=\"muted\">No pair of measured tracks scores " << fixed (tavrin::kCollisionMinScore, 2) << " or more.</p>\n";
        }
        else
        {
            html << "<table>\n<tr><th>Tracks</th><th>Shared range</th><th>Score</th></tr>\n";
            for (const auto& c : collisions.listed)
                html << "<tr><td>" << escape (collisions.nameOf (c.lomIdA)) << " &harr; " << escape (collisions.nameOf (c.lomIdB))
                     << "</td><td>" << hz (c.lowHz) << " &ndash; " << hz (c.highHz) << "</td><td>" << fixed (c.score, 2) << "</td></tr>\n";
            html << "</table>\n";

            // notListed is above zero only when the list was cut at kListedCollisions.
            if (collisions.notListed > 0)
                html << "<p class=\"muted\">The " << (int) collisions.listed.size() << " highest scores are listed; "
                     << juce::String ((juce::int64) collisions.notListed) << " more pairs score " << fixed (tavrin::kCollisionMinScore, 2)
                     << " or more.</p>\n";
        }

        html << "</section>\n";
    }

    // The pictures, embedded.
    html << "<section>\n<h2>The window</h2>\n";
    for (const auto& picture : content.pictures)
    {
        juce::MemoryBlock png;
        // Pictures are read back from the folder. A missing or empty file leaves its figure out of
        // the page rather than showing a broken image.
        if (! directory.getChildFile (picture.fileName).loadFileAsData (png) || png.getSize() == 0)
            continue;

        // The figure id is the file name without its extension, such as stereo-midside. The PNG is
        // embedded as base64, so the page needs no other file.
        html << "<figure id=\"" << escape (picture.fileName.upToLastOccurrenceOf (".", false, false)) << "\">\n<h2>"
             << escape (picture.title) << "</h2>\n<img alt=\"" << escape (picture.title) << "\" src=\"data:image/png;base64,"
             << juce::Base64::toBase64 (png.getData(), png.getSize()) << "\">\n";

        if (picture.caption.isNotEmpty())
            html << "<figcaption>" << escape (picture.caption) << "</figcaption>\n";

        html << "</figure>\n";
    }
    html << "</section>\n";

    const auto& s = content.settings;
    // The footer carries the time of writing, so two reports of the same run differ here.
    // report.json holds no such time.
    html << "<footer>Written by " << escape (content.generator) << " (Kelvra " << JucePlugin_VersionString << ") on "
         << escape (juce::Time::getCurrentTime().toString (true, true, false, true)) << ". FFT " << (1 << s.fftOrder) << " points, smoothing "
         << fixed (s.smoothing, 3) << " octave, display slope " << fixed (s.slope, 1) << " dB per octave. Every figure is also in <code>report.json</code>."
         << "</footer>\n</main>\n</body>\n</html>\n";
    return html.toString();
}

//==============================================================================
juce::Result writeReport (const juce::File& directory, const ReportContent& content)
{
    // createDirectory returns a juce::Result that reads as failed on error. A folder that already
    // exists does not count as a failure.
    if (! directory.createDirectory())
        return juce::Result::fail ("cannot create " + directory.getFullPathName());

    const auto jsonFile = directory.getChildFile ("report.json");
    const auto json = reportJson (content);

    // The JSON is written first. The function stops at the first failure, so report.json can exist
    // without report.html.
    if (! jsonFile.replaceWithData (json.data(), json.size()))
        return juce::Result::fail ("cannot write " + jsonFile.getFullPathName());

    const auto htmlFile = directory.getChildFile ("report.html");

    // The HTML reads the pictures from directory while it is being built. It is written as UTF-8,
    // without a byte order mark and with \n line ends.
    if (! htmlFile.replaceWithText (reportHtml (content, directory), false, false, "\n"))
        return juce::Result::fail ("cannot write " + htmlFile.getFullPathName());

    return juce::Result::ok();
}

} // namespace kelvra::analyze
