/*
 * Reads the tracks out of an Ardour session file and finds that file on disk. readSessionFile
 * checks the file's size and UTF-8 before parseSessionXml takes over. parseSessionXml bounds the
 * nesting with xmlDepth, then walks Session, Routes and Route elements, keeping only audio and
 * MIDI tracks sorted by editor order. The other functions locate sessions from Ardour's
 * configuration folder, its "recent" list, and running Ardour processes found under /proc.
 * findSessionFile searches those processes' command-line paths before the recent folders.
 */
#include "SessionFile.h"

#include "OscMessage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kelvra::ardour
{

namespace
{
/** How deeply the elements of an XML text nest, counted without recursion. Comments, processing
    instructions and declarations do not count; a quoted '>' inside a tag might end it early, which
    only ever makes the count smaller, never a real file's count larger.
*/
int xmlDepth (const juce::String& text)
{
    // depth is the number of elements open at this point; deepest is the largest depth reached.
    int depth = 0, deepest = 0;
    auto p = text.getCharPointer();

    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        ++p;
        const auto first = *p;

        // Only the '<' and this marker are skipped; the rest of such a construct is scanned like
        // ordinary text.
        if (first == '!' || first == '?')
        {
            ++p;
            continue;
        }

        const bool closing = first == '/';
        juce::juce_wchar previous = 0;

        // Reads up to the '>' while keeping the last character before it, which tells a
        // self-closing tag such as <b/> from an opening one.
        while (! p.isEmpty() && *p != '>')
            previous = p.getAndAdvance();

        // e.g. "<a><b/></a>": <a> makes depth 1, <b/> is self-closing and not counted, </a>
        // returns to 0, so the result is 1; depth never drops below zero.
        if (closing)
            depth = std::max (0, depth - 1);
        else if (previous != '/')
            deepest = std::max (deepest, ++depth);
    }

    return deepest;
}

bool hasFlag (const juce::String& flags, const char* flag)
{
    // Flags are comma-separated tokens matched whole, so "AudioTrack,Hidden" has "Hidden" while
    // "AudioTrackX" does not count as "AudioTrack".
    return juce::StringArray::fromTokens (flags, ",", {}).contains (flag);
}
} // namespace

const SavedRoute* SavedSession::byName (const juce::String& name) const noexcept
{
    for (const auto& t : tracks)
        if (t.name == name)
            return &t;

    return nullptr;
}

const SavedRoute* SavedSession::byId (std::int64_t id) const noexcept
{
    for (const auto& t : tracks)
        if (t.id == id)
            return &t;

    return nullptr;
}

bool parseSessionXml (const juce::String& text, SavedSession& result, juce::String& error)
{
    result = {};

    // The depth is checked on the raw text before XmlDocument parses it.
    if (xmlDepth (text) > kMaxSessionXmlDepth)
    {
        error = "nested too deeply to be an Ardour session";
        return false;
    }

    juce::XmlDocument document (text);
    const auto root = document.getDocumentElement();

    if (root == nullptr || ! root->hasTagName ("Session"))
    {
        error = root == nullptr ? "not XML: " + document.getLastParseError() : "not an Ardour session";
        return false;
    }

    if (const auto* routes = root->getChildByName ("Routes"))
    {
        for (const auto* route : routes->getChildWithTagNameIterator ("Route"))
        {
            const auto* info = route->getChildByName ("PresentationInfo");
            const auto idText = route->getStringAttribute ("id");
            const auto name = route->getStringAttribute ("name");

            // Only plain digit strings pass, so a signed or hexadecimal id never reaches strtoull.
            if (info == nullptr || name.isEmpty() || idText.isEmpty() || ! idText.containsOnly ("0123456789"))
                continue;

            const auto flags = info->getStringAttribute ("flags");

            // Routes whose flags name neither track kind, such as busses, are skipped.
            if (! hasFlag (flags, "AudioTrack") && ! hasFlag (flags, "MidiTrack"))
                continue;

            SavedRoute saved;
            saved.id = (std::int64_t) std::strtoull (idText.toRawUTF8(), nullptr, 10);
            saved.name = name;
            saved.order = info->getIntAttribute ("order");
            // The colour is a decimal number in the file; a missing attribute reads as "0", which
            // colour() treats as no colour.
            saved.rgba = (std::uint32_t) std::strtoull (info->getStringAttribute ("color", "0").toRawUTF8(), nullptr, 10);
            saved.hidden = hasFlag (flags, "Hidden");

            // An id that parses as 0 is dropped, so a kept track's id is never 0.
            if (saved.id > 0)
                result.tracks.push_back (saved);
        }
    }

    // stable_sort keeps file order among routes that share an order value.
    std::stable_sort (result.tracks.begin(), result.tracks.end(),
                      [] (const SavedRoute& a, const SavedRoute& b) { return a.order < b.order; });
    return true;
}

bool readSessionFile (const juce::File& file, SavedSession& result, juce::String& error)
{
    result = {};

    if (! file.existsAsFile())
    {
        error = "no such file";
        return false;
    }

    // Checked before loading, so an oversized file is never read into memory; the message divides
    // by 2^20, giving 64.
    if (file.getSize() > kMaxSessionFileBytes)
    {
        error = "larger than " + juce::String (kMaxSessionFileBytes >> 20) + " MB";
        return false;
    }

    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
    {
        error = "cannot be read";
        return false;
    }

    const auto* data = static_cast<const char*> (bytes.getData());

    // Text that is not valid UTF-8 is refused, not repaired.
    if (! juce::CharPointer_UTF8::isValidString (data, (int) bytes.getSize()))
    {
        error = "not UTF-8";
        return false;
    }

    return parseSessionXml (juce::String::fromUTF8 (data, (int) bytes.getSize()), result, error);
}

//==============================================================================
juce::File ardourConfigDirectory()
{
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});

    // An empty or relative XDG_CONFIG_HOME is ignored and the home-folder default is used.
    if (juce::File::isAbsolutePath (xdg))
        return juce::File (xdg).getChildFile ("ardour7");

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/ardour7");
}

juce::Array<juce::File> recentSessionFolders (const juce::File& configDirectory)
{
    juce::Array<juce::File> folders;
    const auto recent = configDirectory.getChildFile ("recent");

    // A missing "recent" file or one over 1 MiB gives an empty list.
    if (! recent.existsAsFile() || recent.getSize() > (1 << 20))
        return folders;

    juce::StringArray lines;
    recent.readLines (lines);

    // Pairs of lines: the session's name, then its folder.
    for (int i = 1; i < lines.size(); i += 2)
        if (juce::File::isAbsolutePath (lines[i]))
            folders.add (juce::File (lines[i]));

    return folders;
}

bool isArdourProgram (const juce::String& fileName)
{
    auto versioned = [&fileName] (const char* prefix)
    {
        // The character right after the prefix must be a digit; e.g. "ardour-8" matches, while
        // "ardour-" alone and "ardour-gui" do not.
        return fileName.startsWith (prefix) && juce::CharacterFunctions::isDigit (fileName[(int) std::strlen (prefix)]);
    };

    return versioned ("ardour-") || versioned ("hardour-") || fileName == "luasession";
}

std::vector<RunningArdour> runningArdours()
{
    std::vector<RunningArdour> found;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto folder = entry.getFile();

        if (! folder.getFileName().containsOnly ("0123456789"))
            continue;

        const auto program = folder.getChildFile ("exe").getLinkedTarget().getFileName();

        if (! isArdourProgram (program))
            continue;

        RunningArdour ardour;
        ardour.pid = folder.getFileName().getIntValue();
        ardour.program = program;

        juce::MemoryBlock cmdline;
        folder.getChildFile ("cmdline").loadFileAsData (cmdline);
        const auto workingDirectory = folder.getChildFile ("cwd").getLinkedTarget();

        // The arguments, each ended by a NUL.
        const auto* bytes = static_cast<const char*> (cmdline.getData());
        size_t start = 0;

        // Each NUL ends one argument, and bytes after the last NUL are not taken; e.g.
        // "ardour-8\0/srv/song\0" gives two arguments, and only the absolute second one is kept.
        for (size_t i = 0; i < cmdline.getSize(); ++i)
        {
            if (bytes[i] != 0)
                continue;

            const auto argument = osc::fromUntrustedUtf8 (bytes + start, i - start);
            start = i + 1;

            if (juce::File::isAbsolutePath (argument))
                ardour.paths.addIfNotAlreadyThere (juce::File (argument));
            else if (argument.endsWith (".ardour") && workingDirectory != juce::File())
                ardour.paths.addIfNotAlreadyThere (workingDirectory.getChildFile (argument));
        }

        found.push_back (std::move (ardour));
    }

    return found;
}

juce::File findSessionFile (const juce::String& snapshotName, const juce::File& configDirectory)
{
    // The snapshot name comes from OSC; refusing separators and ".." keeps the file name inside
    // each searched folder.
    if (snapshotName.trim().isEmpty() || snapshotName.containsAnyOf ("/\\") || snapshotName == "..")
        return {};

    const auto fileName = snapshotName + ".ardour";

    juce::Array<juce::File> paths;

    for (const auto& ardour : runningArdours())
        paths.addArray (ardour.paths);

    // A command-line path may be the session file itself or its folder, so both forms are tried.
    for (const auto& path : paths)
    {
        if (path.getFileName() == fileName && path.existsAsFile())
            return path;

        if (path.isDirectory() && path.getChildFile (fileName).existsAsFile())
            return path.getChildFile (fileName);
    }

    // Only folders from the "recent" list remain after running processes give no match.
    for (const auto& folder : recentSessionFolders (configDirectory))
        if (folder.getChildFile (fileName).existsAsFile())
            return folder.getChildFile (fileName);

    return {};
}

} // namespace kelvra::ardour
